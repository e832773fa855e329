// Replays saved inputs through a fuzz harness without libFuzzer: every file
// named on the command line, or found (not recursively) in a folder named
// there, is handed to LLVMFuzzerTestOneInput once. The normal build runs each
// harness this way over its seed folder, so the seeds and every kept finding
// stay regression cases. Exits 0 when every input was replayed.
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool replay(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", file.c_str());
    return false;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t replayed = 0;
  bool ok = true;
  for (int index = 1; index < argc; ++index) {
    const std::filesystem::path target = argv[index];
    std::error_code error;
    if (std::filesystem::is_directory(target, error)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(target, error))
        if (entry.is_regular_file(error)) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
      for (const auto& file : files) ok = replay(file) && ok, ++replayed;
    } else {
      ok = replay(target) && ok;
      ++replayed;
    }
  }
  std::printf("replayed %zu inputs\n", replayed);
  return ok ? 0 : 1;
}
