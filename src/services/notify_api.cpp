#include "services/notify_api.h"

#include "app/logging.h"
#include "platform/shared_library.h"

namespace tp {

NotifyApi load_notify_api(const char* soname) {
    NotifyApi a;
    platform::SymbolTable lib(soname);
    lib.bind(a.is_initted, "notify_is_initted");
    lib.bind(a.init, "notify_init");
    lib.bind(a.notification_new, "notify_notification_new");
    lib.bind(a.set_timeout, "notify_notification_set_timeout");
    lib.bind(a.show, "notify_notification_show");
    lib.bind(a.error_free, "g_error_free");
    lib.bind(a.object_unref, "g_object_unref");
    if (!lib.error().empty()) {
        NotifyApi none;
        none.error = "notification library not loaded: " + lib.error();
        logger().warn("Уведомления на рабочем столе отключены: {}", none.error);
        return none;
    }
    a.ok = true;
    return a;
}

const NotifyApi& notify_api() {
    static const NotifyApi api = load_notify_api("libnotify.so.4");
    return api;
}

}  // namespace tp
