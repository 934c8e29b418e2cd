/*
 * Boxes the task on the heap because a GLib callback carries only a raw pointer; the source runs
 * once and its destroy notify frees the box.
 */
#include "host/gtk/main_loop.h"

#include <glib.h>

namespace fenmar::host::gtk {

void post_to_main(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace fenmar::host::gtk
