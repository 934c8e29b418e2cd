#pragma once
// Takes file drops away from the web view: a drag that carries files never reaches the page
// (WebKit would otherwise navigate to a dropped file); the window reports it as DragEnter,
// DragOver, DragDrop and DragLeave instead. Other drags (text, links within the page) are left
// to WebKit.
#include <functional>

#include <gtk/gtk.h>

#include "host/window.h"

namespace fenmar::host::gtk {

class FileDrop {
 public:
  using Emit = std::function<void(WindowEvent)>;
  // Connects to the widget's drag signals ahead of WebKit's own handlers.
  FileDrop(GtkWidget* widget, Emit emit);
  ~FileDrop();  // disconnects
  FileDrop(const FileDrop&) = delete;
  FileDrop& operator=(const FileDrop&) = delete;

 private:
  static gboolean on_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer self);
  static void on_leave(GtkWidget*, GdkDragContext*, guint time, gpointer self);
  static gboolean on_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer self);
  static void on_data(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData*, guint info, guint time,
                      gpointer self);
  bool carries_files(GdkDragContext* context) const;
  PhysicalPosition physical(gint x, gint y) const;
  void reset();

  GtkWidget* widget_;
  Emit emit_;
  GtkTargetList* targets_;
  GdkAtom uri_list_;
  bool entered_ = false;        // a file drag is over the widget
  bool enter_pending_ = false;  // DragEnter waits for the dragged paths
  bool dropping_ = false;       // the drop waits for the dragged paths
  guint leave_source_ = 0;      // GTK sends leave just before drop: leave is reported a turn later
  PhysicalPosition position_;
};

}  // namespace fenmar::host::gtk
