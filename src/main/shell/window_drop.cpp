#include "main/shell/window_drop.h"

#include <string>

namespace zelvan {

namespace {

enum DropTarget : guint { kUriList = 1 };

// GTK finishes the drop itself afterwards (GTK_DEST_DEFAULT_DROP).
void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint info, guint,
                           gpointer handler) {
  const guchar* bytes = gtk_selection_data_get_data(data);
  const gint length = gtk_selection_data_get_length(data);
  if (info != kUriList || bytes == nullptr || length <= 0) return;
  const std::string list(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  (*static_cast<DropHandler*>(handler))(paths_from_uri_list(list));
}

void forget_handler(gpointer handler, GClosure*) { delete static_cast<DropHandler*>(handler); }

}  // namespace

void accept_dropped_files(GtkWidget* window, DropHandler on_drop) {
  static const GtkTargetEntry kTargets[] = {{const_cast<gchar*>("text/uri-list"), 0, kUriList}};
  // Motion, highlight and drop are GTK's defaults; the data is taken above. No move: the files
  // are read where they are, and a move would ask the source to delete them.
  gtk_drag_dest_set(window, GTK_DEST_DEFAULT_ALL, kTargets, G_N_ELEMENTS(kTargets),
                    static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK));
  g_signal_connect_data(window, "drag-data-received", G_CALLBACK(on_drag_data_received),
                        new DropHandler(std::move(on_drop)), forget_handler, GConnectFlags{});
}

}  // namespace zelvan
