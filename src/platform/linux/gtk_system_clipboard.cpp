#include "platform/linux/gtk_system_clipboard.hpp"

#include <gtk/gtk.h>

#include <cstring>
#include <utility>
#include <variant>

namespace zz::platform::linux_backend {
namespace {

::GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

// The target that asks clipboard managers not to record the content, and its value.
constexpr char kHistoryHintTarget[] = "x-kde-passwordManagerHint";
constexpr char kHistoryHintValue[] = "secret";
// The get-callback's info for the hint; the content's own targets have 0.
constexpr guint kHistoryHintInfo = 1;

RgbaImage to_rgba(GdkPixbuf* pixbuf) {
  RgbaImage out;
  const int w = gdk_pixbuf_get_width(pixbuf);
  const int h = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* px = gdk_pixbuf_read_pixels(pixbuf);
  out.width = static_cast<std::uint32_t>(w);
  out.height = static_cast<std::uint32_t>(h);
  out.rgba.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  std::uint8_t* dst = out.rgba.data();
  for (int y = 0; y < h; ++y) {
    const guint8* row = px + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < w; ++x, dst += 4) {
      const guint8* p = row + static_cast<std::ptrdiff_t>(x) * channels;
      dst[0] = p[0];
      dst[1] = p[1];
      dst[2] = p[2];
      dst[3] = alpha ? p[3] : 255;
    }
  }
  return out;
}

// What one write of ours offers until it leaves the clipboard. GTK owns it from set_with_data on and frees it
// through the clear-callback (run when another owner or a later write of ours takes the clipboard).
struct Offer {
  std::shared_ptr<ClipboardOwnership> ownership;
  ClipboardWriteId id = 0;
  std::variant<std::string, GdkPixbuf*> content;

  ~Offer() {
    if (auto* p = std::get_if<GdkPixbuf*>(&content)) g_object_unref(*p);
  }
};

void offer_get(::GtkClipboard*, GtkSelectionData* data, guint info, gpointer user) {
  auto* offer = static_cast<Offer*>(user);
  if (info == kHistoryHintInfo) {
    // A clipboard manager looking at the hint has not fetched the content: not counted.
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                           reinterpret_cast<const guchar*>(kHistoryHintValue),
                           static_cast<gint>(sizeof kHistoryHintValue - 1));
    return;
  }
  if (const auto* text = std::get_if<std::string>(&offer->content)) {
    gtk_selection_data_set_text(data, text->c_str(), static_cast<gint>(text->size()));
  } else {
    gtk_selection_data_set_pixbuf(data, std::get<GdkPixbuf*>(offer->content));
  }
  offer->ownership->fetched(offer->id);
}

void offer_clear(::GtkClipboard*, gpointer user) {
  auto* offer = static_cast<Offer*>(user);
  offer->ownership->lost(offer->id);
  delete offer;
}

// Main thread: puts the offer on the clipboard.
Result<ClipboardWriteId> put(std::unique_ptr<Offer> offer, ClipboardWriteOptions options) {
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  if (std::holds_alternative<std::string>(offer->content)) {
    gtk_target_list_add_text_targets(list, 0);
  } else {
    gtk_target_list_add_image_targets(list, 0, TRUE);
  }
  if (options.keep_out_of_history) {
    gtk_target_list_add(list, gdk_atom_intern_static_string(kHistoryHintTarget), 0, kHistoryHintInfo);
  }
  gint n = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
  gtk_target_list_unref(list);
  const ClipboardWriteId id = offer->id;
  auto ownership = offer->ownership;
  Offer* raw = offer.release();
  const gboolean ok =
      gtk_clipboard_set_with_data(clipboard(), targets, static_cast<guint>(n), offer_get, offer_clear, raw);
  if (!ok) {
    gtk_target_table_free(targets, n);
    delete raw;
    return fail("the clipboard could not be taken");
  }
  ownership->owned(id);
  // A clipboard manager may keep every target we offer once we exit.
  if (options.storable) gtk_clipboard_set_can_store(clipboard(), nullptr, 0);
  gtk_target_table_free(targets, n);
  return id;
}

}  // namespace

GtkSystemClipboard::GtkSystemClipboard(MainThread& main_thread)
    : main_thread_(main_thread), ownership_(std::make_shared<ClipboardOwnership>()) {}

GtkSystemClipboard::~GtkSystemClipboard() = default;

void GtkSystemClipboard::read_text(TextReply reply) {
  main_thread_.post([reply = std::move(reply)]() mutable {
    auto* heap = new TextReply(std::move(reply));
    gtk_clipboard_request_text(
        clipboard(),
        [](::GtkClipboard*, const gchar* text, gpointer user) {
          std::unique_ptr<TextReply> r(static_cast<TextReply*>(user));
          if (text) {
            (*r)(std::string(text));
          } else {
            (*r)(fail("the clipboard holds no text"));
          }
        },
        heap);
  });
}

void GtkSystemClipboard::read_image(ImageReply reply) {
  main_thread_.post([reply = std::move(reply)]() mutable {
    auto* heap = new ImageReply(std::move(reply));
    gtk_clipboard_request_image(
        clipboard(),
        [](::GtkClipboard*, GdkPixbuf* pixbuf, gpointer user) {
          std::unique_ptr<ImageReply> r(static_cast<ImageReply*>(user));
          if (pixbuf && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 &&
              gdk_pixbuf_get_n_channels(pixbuf) >= 3) {
            (*r)(to_rgba(pixbuf));
          } else {
            (*r)(fail("the clipboard holds no image"));
          }
        },
        heap);
  });
}

void GtkSystemClipboard::write_text(std::string text, ClipboardWriteOptions options, WriteReply reply) {
  main_thread_.post([this, text = std::move(text), options, reply = std::move(reply)]() mutable {
    auto offer = std::make_unique<Offer>();
    offer->ownership = ownership_;
    offer->id = ownership_->next_id();
    offer->content = std::move(text);
    reply(put(std::move(offer), options));
  });
}

void GtkSystemClipboard::write_image(RgbaImage image, ClipboardWriteOptions options, WriteReply reply) {
  main_thread_.post([this, image = std::move(image), options, reply = std::move(reply)]() mutable {
    const std::size_t expected = static_cast<std::size_t>(image.width) * image.height * 4;
    if (image.width == 0 || image.height == 0 || image.width > G_MAXINT / 4 || image.height > G_MAXINT ||
        image.rgba.size() != expected) {
      reply(fail("the image's size does not match its pixels"));
      return;
    }
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                  static_cast<int>(image.height), static_cast<int>(image.width) * 4);
    g_bytes_unref(bytes);
    if (!pixbuf) {
      reply(fail("the image could not be converted"));
      return;
    }
    auto offer = std::make_unique<Offer>();
    offer->ownership = ownership_;
    offer->id = ownership_->next_id();
    offer->content = pixbuf;
    reply(put(std::move(offer), options));
  });
}

}  // namespace zz::platform::linux_backend
