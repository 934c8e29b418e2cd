/*
 * Turns the GTK drag signals of one widget into window events. Motion and drop do not bring the
 * paths with them, so both handlers request the URI list, and the data handler emits DragEnter or
 * DragDrop once it arrives. Three flags tell that handler what the data is for. A leave is held
 * back in an idle source, which a following motion or drop cancels. Drags that offer no URI list
 * are passed over.
 */
#include "host/gtk/file_drop.h"

#include <string>
#include <vector>

namespace fenmar::host::gtk {

namespace {

WindowEvent drag_event(WindowEventKind kind, PhysicalPosition position = {}, std::vector<std::string> paths = {}) {
  WindowEvent event;
  event.kind = kind;
  event.position = position;
  event.paths = std::move(paths);
  return event;
}

std::vector<std::string> dropped_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return paths;
  for (gchar** uri = uris; *uri; ++uri) {
    // Only local files are files; other addresses in the list (http links) are not paths.
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return paths;
}

}  // namespace

FileDrop::FileDrop(GtkWidget* widget, Emit emit) : widget_(widget), emit_(std::move(emit)) {
  uri_list_ = gdk_atom_intern_static_string("text/uri-list");
  static const GtkTargetEntry entries[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  targets_ = gtk_target_list_new(entries, 1);
  g_signal_connect(widget_, "drag-motion", G_CALLBACK(on_motion), this);
  g_signal_connect(widget_, "drag-leave", G_CALLBACK(on_leave), this);
  g_signal_connect(widget_, "drag-drop", G_CALLBACK(on_drop), this);
  g_signal_connect(widget_, "drag-data-received", G_CALLBACK(on_data), this);
}

FileDrop::~FileDrop() {
  // The idle source holds a bare pointer to this object, so it must not fire after destruction.
  if (leave_source_) g_source_remove(leave_source_);
  if (widget_) g_signal_handlers_disconnect_by_data(widget_, this);
  gtk_target_list_unref(targets_);
}

bool FileDrop::carries_files(GdkDragContext* context) const {
  // The target list holds a single entry, so a match can only be uri_list_; without a match GTK
  // returns GDK_NONE.
  return gtk_drag_dest_find_target(widget_, context, targets_) == uri_list_;
}

PhysicalPosition FileDrop::physical(gint x, gint y) const {
  // GTK reports logical pixels: at scale 2 the point (10, 20) becomes (20, 40).
  int scale = gtk_widget_get_scale_factor(widget_);
  return {x * scale, y * scale};
}

void FileDrop::reset() {
  entered_ = enter_pending_ = dropping_ = false;
}

gboolean FileDrop::on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* self = static_cast<FileDrop*>(data);
  if (!self->carries_files(context)) return FALSE;  // WebKit's own drag
  if (self->leave_source_) {
    g_source_remove(self->leave_source_);
    self->leave_source_ = 0;
  }
  self->position_ = self->physical(x, y);
  if (!self->entered_) {
    // The flags are set before the request so that on_data finds them whenever the answer comes.
    // Until then no DragOver is sent, which keeps DragEnter the first event.
    self->entered_ = true;
    self->enter_pending_ = true;
    gtk_drag_get_data(widget, context, self->uri_list_, time);
  } else if (!self->enter_pending_) {
    self->emit_(drag_event(WindowEventKind::DragOver, self->position_));
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void FileDrop::on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto* self = static_cast<FileDrop*>(data);
  if (!self->entered_) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  if (self->leave_source_) return;
  self->leave_source_ = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* self = static_cast<FileDrop*>(data);
        // Cleared first because returning G_SOURCE_REMOVE ends this source; a stale id would be
        // removed a second time by the destructor or the next motion.
        self->leave_source_ = 0;
        if (self->entered_ && !self->dropping_) {
          self->reset();
          self->emit_(drag_event(WindowEventKind::DragLeave));
        }
        return G_SOURCE_REMOVE;
      },
      self);
}

gboolean FileDrop::on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* self = static_cast<FileDrop*>(data);
  if (!self->carries_files(context)) return FALSE;
  if (self->leave_source_) {
    g_source_remove(self->leave_source_);
    self->leave_source_ = 0;
  }
  // Set again because the idle leave may already have run and cleared it, and on_data ignores data
  // while it is false.
  self->entered_ = true;
  self->dropping_ = true;
  self->position_ = self->physical(x, y);
  gtk_drag_get_data(widget, context, self->uri_list_, time);
  return TRUE;
}

void FileDrop::on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                       guint time, gpointer data) {
  auto* self = static_cast<FileDrop*>(data);
  if (!self->entered_) return;  // data that WebKit asked for
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  auto paths = dropped_paths(selection);
  if (self->dropping_) {
    // The state is cleared and the drag finished before the event goes out, so the receiver runs
    // with this drag already closed. The position is the one on_drop stored.
    self->reset();
    gtk_drag_finish(context, TRUE, FALSE, time);
    self->emit_(drag_event(WindowEventKind::DragDrop, self->position_, std::move(paths)));
  } else if (self->enter_pending_) {
    self->enter_pending_ = false;
    self->emit_(drag_event(WindowEventKind::DragEnter, self->position_, std::move(paths)));
  }
}

}  // namespace fenmar::host::gtk
