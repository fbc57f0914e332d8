#pragma once
// libnotify, opened when the first desktop notice is shown rather than at program start (it
// brings GIO and gdk-pixbuf with it). The header gives the types; the functions come from here.

#include <libnotify/notify.h>

#include <string>

#include "platform/shared_library.h"

namespace tp {

struct NotifyApi : platform::BoundFunctions {
    decltype(&::notify_is_initted) is_initted = nullptr;
    decltype(&::notify_init) init = nullptr;
    decltype(&::notify_notification_new) notification_new = nullptr;
    decltype(&::notify_notification_set_timeout) set_timeout = nullptr;
    decltype(&::notify_notification_show) show = nullptr;
    // GLib's, found through libnotify's own dependencies.
    decltype(&::g_error_free) error_free = nullptr;
    decltype(&::g_object_unref) object_unref = nullptr;
};

/// Opens `soname` and binds every function or none; a failure is logged once here.
NotifyApi load_notify_api(const char* soname);

/// The program's libnotify (libnotify.so.4), loaded by the first caller on any thread.
const NotifyApi& notify_api();

}  // namespace tp
