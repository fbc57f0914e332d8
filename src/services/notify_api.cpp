/*
 * Fills a table of function pointers by name from one library, the two g_ functions through the
 * same handle. On failure the table comes back with `ok` false and the reason in `error`, after a
 * warning.
 */
#include "services/notify_api.h"

#include "app/logging.h"
#include "platform/shared_library.h"

namespace tp {

NotifyApi load_notify_api(const char* soname) {
    NotifyApi a;
    platform::LibraryBinder binder;
    void* lib = binder.open(soname);
    binder.bind(lib, "notify_is_initted", a.is_initted);
    binder.bind(lib, "notify_init", a.init);
    binder.bind(lib, "notify_notification_new", a.notification_new);
    binder.bind(lib, "notify_notification_set_timeout", a.set_timeout);
    binder.bind(lib, "notify_notification_show", a.show);
    binder.bind(lib, "g_error_free", a.error_free);
    binder.bind(lib, "g_object_unref", a.object_unref);
    a = binder.finish(a);
    if (!a.ok) {
        a.error = "notification library not loaded: " + a.error;
        logger().warn("Уведомления на рабочем столе отключены: {}", a.error);
        return a;
    }
    return a;
}

const NotifyApi& notify_api() {
    // Loaded on the first call, even if several threads arrive together, and kept: a failed load
    // is not retried.
    static const NotifyApi api = load_notify_api("libnotify.so.4");
    return api;
}

}  // namespace tp
