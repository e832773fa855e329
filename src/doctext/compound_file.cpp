/*
 * Reads named streams out of OLE2 compound files through libgsf. open() wraps the file in an input
 * and that in a root, which the Handle keeps; has_stream() and read() walk from this root along a
 * slash-separated path. The library's reference-counted objects are held in GOwned, so early
 * returns release them too.
 */
#include "doctext/compound_file.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>

#include <mutex>
#include <vector>

namespace orvane::doctext {
namespace {

// Releases one GObject reference.
struct Unref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GOwned = std::unique_ptr<T, Unref>;

// Takes a GError's message and frees it.
std::string take_error(GError* error, std::string_view fallback) {
  if (!error) return std::string(fallback);
  std::string text = error->message ? error->message : std::string(fallback);
  g_error_free(error);
  return text;
}

void init_gsf() {
  static std::once_flag once;
  std::call_once(once, [] { gsf_init(); });
}

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // "/a//b" gives "a" and "b", since empty stretches are skipped. Without a further slash the end
  // of the path serves as one, and start then passes the size and ends the loop.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) parts.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

}  // namespace

struct CompoundFile::Handle {
  GOwned<GsfInfile> root;

  // The child at `path`, or null. The caller owns the reference.
  GOwned<GsfInput> child(std::string_view path) const {
    const std::vector<std::string> parts = components(path);
    if (parts.empty()) return nullptr;
    // These pointers borrow from parts, which must stay unchanged until the call returns; the null
    // marks the end of the list.
    std::vector<const char*> names;
    for (const std::string& part : parts) names.push_back(part.c_str());
    names.push_back(nullptr);
    return GOwned<GsfInput>(gsf_infile_child_by_aname(root.get(), names.data()));
  }
};

CompoundFile::CompoundFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
// Defaulted here, where Handle is complete, as unique_ptr needs for deleting it. A moved-from
// object has a null handle and must not be asked for streams.
CompoundFile::CompoundFile(CompoundFile&&) noexcept = default;
CompoundFile& CompoundFile::operator=(CompoundFile&&) noexcept = default;
CompoundFile::~CompoundFile() = default;

Result<CompoundFile> CompoundFile::open(const std::filesystem::path& path) {
  init_gsf();
  GError* error = nullptr;
  GOwned<GsfInput> input(gsf_input_stdio_new(path.c_str(), &error));
  if (!input) return fail(take_error(error, "can't open the file"));
  // The root holds its own reference to the input, so ours can go when open() returns.
  GOwned<GsfInfile> root(gsf_infile_msole_new(input.get(), &error));
  if (!root) return fail(take_error(error, "not a compound file"));
  auto handle = std::make_unique<Handle>();
  handle->root = std::move(root);
  return CompoundFile(std::move(handle));
}

bool CompoundFile::has_stream(std::string_view path) const {
  GOwned<GsfInput> input = handle_->child(path);
  // In libgsf a stream of a compound file is a GsfInfile too, so the type alone doesn't tell: the
  // child count is -1 for a stream and 0 or more for a storage, even an empty one.
  return input && !(GSF_IS_INFILE(input.get()) && gsf_infile_num_children(GSF_INFILE(input.get())) >= 0);
}

Result<std::string> CompoundFile::read(std::string_view path) const {
  GOwned<GsfInput> input = handle_->child(path);
  if (!input || (GSF_IS_INFILE(input.get()) && gsf_infile_num_children(GSF_INFILE(input.get())) >= 0))
    return fail(std::string(path) + ": no such stream");
  const gsf_off_t size = gsf_input_size(input.get());
  if (size < 0) return fail(std::string(path) + ": can't be read");
  std::string bytes(static_cast<std::size_t>(size), '\0');
  // An empty stream skips the read, because libgsf answers null for zero bytes and that would look
  // like a failure.
  if (size > 0 && !gsf_input_read(input.get(), static_cast<std::size_t>(size), reinterpret_cast<guint8*>(bytes.data())))
    return fail(std::string(path) + ": can't be read");
  return bytes;
}

}  // namespace orvane::doctext
