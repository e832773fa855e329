// The image and resource commands the embedded page is granted:
//   plugin:image|new {rgba: [bytes], width, height}   → rid
//   plugin:image|from_bytes {bytes: [bytes]}          → rid (an encoded image)
//   plugin:image|from_path {path}                     → rid (an image file)
//   plugin:image|rgba {rid}                           → [bytes]
//   plugin:image|size {rid}                           → {width, height}
//   plugin:resources|close {rid}                      → null
// Run on the main thread, from the bridge.
#include "shell/gtk/image_commands.h"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell/gtk/command_rows.h"
#include "shell/gtk/glib_owners.h"
#include "shell/gtk/gtk_platform.h"
#include "shell/shell_commands.h"
#include "util/files.h"

namespace orvane::shell::gtk {
namespace {

// Takes the list under `field` as raw bytes. A missing field, a value that is not a list and
// arguments that are not an object all give the same error. The length is held against `most`
// before anything is reserved or copied.
Result<std::string> byte_list(std::string_view name, const json& args, const char* field, std::size_t most) {
  const auto found = args.is_object() ? args.find(field) : args.end();
  if (found == args.end() || !found->is_array()) return fail(fmt::format("{}: missing byte list `{}`", name, field));
  if (found->size() > most) return fail(fmt::format("{}: `{}` is too long ({} bytes)", name, field, found->size()));
  std::string bytes;
  bytes.reserve(found->size());
  for (const auto& item : *found) {
    // Negative and fractional numbers are not unsigned, so they fail here too; 255 passes, 256
    // does not.
    if (!item.is_number_unsigned() || item.get<std::uint64_t>() > 255)
      return fail(fmt::format("{}: `{}` holds something that is not a byte", name, field));
    bytes.push_back(static_cast<char>(item.get<std::uint64_t>()));
  }
  return bytes;
}

// A side is a whole number from 1 to 65,536. The upper bound makes the cast to int lossless and
// keeps the product of two sides, at most 4,294,967,296, within a 64-bit long, so callers can
// multiply first and compare afterwards.
Result<int> side(std::string_view name, const json& args, const char* field) {
  const auto found = args.is_object() ? args.find(field) : args.end();
  if (found == args.end() || !found->is_number_unsigned() || found->get<std::uint64_t>() == 0 ||
      found->get<std::uint64_t>() > 65'536)
    return fail(fmt::format("{}: missing size `{}`", name, field));
  return static_cast<int>(found->get<std::uint64_t>());
}

// Moves the pixels into a shared resource and answers its id, which is how the page names the
// image from then on.
Result<json> keep(GtkPlatform& platform, Image image) {
  const std::uint32_t rid = TRY(platform.resources().add(std::make_shared<Image>(std::move(image))));
  return json(rid);
}

}  // namespace

Result<Image> decode_image(std::string_view bytes) {
  if (bytes.size() > kMostImageBytes) return fail(fmt::format("image too large ({} bytes)", bytes.size()));
  GRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  // The size is known before any pixel is decoded: a huge image is refused
  // there, before its pixels take memory.
  struct Sized {
    int width = 0, height = 0;
  } sized;
  // The signal comes while bytes are written or the loader is closed, both within this function,
  // so the handler may point at the local `sized`.
  g_signal_connect(loader.get(), "size-prepared",
                   G_CALLBACK(+[](GdkPixbufLoader* self, int width, int height, gpointer data) {
                     auto* seen = static_cast<Sized*>(data);
                     seen->width = width;
                     seen->height = height;
                     // The loader is asked for a 1 × 1 result instead of being stopped; `sized`
                     // keeps the real sides for the check after closing. 5000 × 4000 is 20,000,000
                     // pixels, above the 16,777,216 allowed; exactly 4096 × 4096 still passes.
                     if (static_cast<long>(width) * height > kMostImagePixels) gdk_pixbuf_loader_set_size(self, 1, 1);
                   }),
                   &sized);
  GErrorSlot error;
  const bool written =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), error.out());
  // Closing ends the loader in every case; its error counts only when the
  // bytes were taken.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? error.out() : nullptr);
  if (!written || !closed) return fail(fmt::format("unreadable image: {}", error.message("unknown format")));
  // Tested on the announced sides, because the pixbuf of a refused image would only show the
  // reduced size.
  if (static_cast<long>(sized.width) * sized.height > kMostImagePixels)
    return fail(fmt::format("image too large ({} × {})", sized.width, sized.height));
  // The loader owns this pixbuf, so it is valid only while `loader` lives; the pixels are copied
  // out below. An animation gives a single still picture.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (pixbuf == nullptr) return fail("unreadable image: no pixels");
  Image image;
  image.width = gdk_pixbuf_get_width(pixbuf);
  image.height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  // Rows may be padded: five RGB pixels take 15 bytes but can occupy 16. Each row is therefore
  // found by the stride, while the copy is packed without gaps.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || (channels != 3 && channels != 4))
    return fail("unreadable image: an unusual pixel layout");
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  std::size_t at = 0;
  for (int y = 0; y < image.height; ++y) {
    const guchar* row = pixels + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < image.width; ++x) {
      const guchar* pixel = row + static_cast<std::size_t>(x) * channels;
      image.rgba[at++] = static_cast<char>(pixel[0]);
      image.rgba[at++] = static_cast<char>(pixel[1]);
      image.rgba[at++] = static_cast<char>(pixel[2]);
      // A picture without an alpha channel becomes fully opaque.
      image.rgba[at++] = static_cast<char>(channels == 4 ? pixel[3] : 255);
    }
  }
  return image;
}

namespace {

// Closes a resource of whatever kind the id names, not just images. A menu item that still names a
// closed image is drawn without an icon.
Result<json> close_resource(GtkPlatform& platform, std::string_view name, const json& args) {
  const std::uint32_t rid = TRY(rid_field(name, args));
  if (!platform.resources().close(rid)) return fail(fmt::format("{}: no object with id {}", name, rid));
  return json(nullptr);
}

// The sides are read first because they fix the exact length of `rgba`: 2 × 3 pixels need 24
// bytes. That length is also the limit given to `byte_list`, which refuses a longer list before
// copying it.
Result<json> image_new(GtkPlatform& platform, std::string_view name, const json& args) {
  Image image;
  image.width = TRY(side(name, args, "width"));
  image.height = TRY(side(name, args, "height"));
  if (static_cast<long>(image.width) * image.height > kMostImagePixels)
    return fail(fmt::format("{}: image too large ({} × {})", name, image.width, image.height));
  const std::size_t expected = static_cast<std::size_t>(image.width) * image.height * 4;
  image.rgba = TRY(byte_list(name, args, "rgba", expected));
  // Only a list that is too short gets this far.
  if (image.rgba.size() != expected)
    return fail(fmt::format("{}: `rgba` holds {} bytes, not {} ({} × {} × 4)", name, image.rgba.size(), expected,
                            image.width, image.height));
  return keep(platform, std::move(image));
}

// The byte limit applies to the encoded image; the pixel limit is checked separately while
// decoding.
Result<json> from_bytes(GtkPlatform& platform, std::string_view name, const json& args) {
  const std::string bytes = TRY(byte_list(name, args, "bytes", kMostImageBytes));
  auto image = decode_image(bytes);
  if (!image) return fail(fmt::format("{}: {}", name, image.error()));
  return keep(platform, std::move(*image));
}

// Differs from `from_bytes` only in where the encoded bytes come from; both limits are the same.
Result<json> from_path(GtkPlatform& platform, std::string_view name, const json& args) {
  const std::string path = TRY(text_field(name, args, "path"));
  auto bytes = files::read_bytes(path, kMostImageBytes);
  if (!bytes) return fail(fmt::format("{}: {}", name, bytes.error()));
  auto image = decode_image(*bytes);
  if (!image) return fail(fmt::format("{}: {}", name, image.error()));
  return keep(platform, std::move(*image));
}

Result<json> image_rgba(GtkPlatform& platform, std::string_view name, const json& args) {
  const auto image = TRY(resource_field<Image>(platform.resources(), name, args, "image"));
  json bytes = json::array();
  // Plain char may be signed: without the cast, byte 200 could go out as -56, which `byte_list`
  // would refuse if the page sent it back.
  for (const char byte : image->rgba) bytes.push_back(static_cast<unsigned char>(byte));
  return bytes;
}

Result<json> image_size(GtkPlatform& platform, std::string_view name, const json& args) {
  const auto image = TRY(resource_field<Image>(platform.resources(), name, args, "image"));
  return json{{"width", image->width}, {"height", image->height}};
}

constexpr PlatformRow rows[] = {
    {"image", "from_bytes", from_bytes},
    {"image", "from_path", from_path},
    {"image", "new", image_new},
    {"image", "rgba", image_rgba},
    {"image", "size", image_size},
    {"resources", "close", close_resource},
};

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const PlatformRow> image_command_rows() { return rows; }

}  // namespace orvane::shell::gtk
