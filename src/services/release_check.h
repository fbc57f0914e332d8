#pragma once
// The release check without any window: version texts and their order, the lookup of the
// newest published release on the releases feed, the once-a-day decision remembered in the
// settings, and the addresses the program is willing to open. Nothing here downloads,
// installs or runs anything.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "net/clock.h"

namespace tp {

class HttpSession;
class Settings;

// ---- versions ----

/// A standard version identifier: [N!]N(.N)*[{a|b|rc}N][.postN][.devN][+local], letters in
/// any case, "alpha"/"beta"/"c"/"pre"/"preview"/"rev"/"r" and a bare "-N" post-release read
/// as their usual forms, ".", "-" and "_" as separators, an optional leading "v", outer
/// blanks ignored. Numbers are kept as digit texts without leading zeros (no overflow).
struct StandardVersion {
    std::string epoch = "0";
    std::vector<std::string> release;  // trailing zeros dropped
    std::optional<std::pair<int, std::string>> pre;  // 0 a, 1 b, 2 rc; number
    std::optional<std::string> post;
    std::optional<std::string> dev;
    std::vector<std::string> local;  // lower case
};

std::optional<StandardVersion> parse_standard_version(std::string_view text);
/// <0, 0 or >0 as `a` orders before, with or after `b`.
int compare_standard_versions(const StandardVersion& a, const StandardVersion& b);

/// The standard form: `ver1` orders after `ver2`; when either is no valid identifier, the
/// plain texts are compared by character code instead.
bool is_newer_standard(std::string_view ver1, std::string_view ver2);

/// Thrown by the simple form for a part that is not a whole number.
struct VersionError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};
/// The simple form: dot-separated whole numbers compared from the left, the longer list
/// newer when one is the start of the other (1.2.0 is newer than 1.2). Throws VersionError.
bool is_newer_simple(std::string_view ver1, std::string_view ver2);

/// The comparison the update check uses (the standard form: this build has the parser).
bool _is_newer(std::string_view ver1, std::string_view ver2);

/// The longest release tag the check reads; a longer "tag_name" refuses the answer.
inline constexpr std::size_t MAX_RELEASE_TAG_BYTES = 64;

/// A tag the check may store and offer: at most MAX_RELEASE_TAG_BYTES of printable ASCII
/// without blanks that the standard form reads as a version. Anything else refuses the
/// answer (a failed check), it is never compared as plain text.
bool is_acceptable_release_tag(std::string_view tag);

// ---- addresses ----

/// An address the program may hand to the browser: https, a host, no blanks or control
/// characters, at most 2048 bytes, not starting with "-".
bool is_openable_url(std::string_view url);

/// The feed address "<base>/repos/<repo>/releases/latest", or nullopt (with the reason) when
/// the base is not https with a host (plain http only for 127.0.0.1) or the repository is
/// not of the form owner/name.
std::optional<std::string> release_feed_url(std::string_view base, std::string_view repo,
                                            std::string* why = nullptr);

// ---- lookup and decision ----

/// The error of an answer of an unexpected shape (not an object, "tag_name" not text or no
/// acceptable version, "assets" not an array, an asset not an object or its "name" not
/// text). Not retried; the check counts as failed.
struct ReleaseShapeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ReleaseLookup {
    std::string tag;                  // leading lower-case "v"s removed; "" when missing
    std::optional<std::string> link;  // matching asset's download address, else "html_url"
};

enum class UpdateOutcome {
    newer,     // a newer release is known; `url` says where (may be missing)
    current,   // no newer release
    failed,    // the lookup failed (every attempt, a bad answer, no usable feed address)
    disabled,  // update checks are switched off (AUTO_UPDATE_CHECK)
    not_configured,  // no release repository is set (the shipped state)
};

struct UpdateResult {
    UpdateOutcome outcome = UpdateOutcome::current;
    std::optional<std::string> url;
    /// A newer release's address was refused (not openable), so `url` is empty.
    bool url_refused = false;
    /// What the check shows the user: an openable address of a newer release.
    bool has_url() const { return outcome == UpdateOutcome::newer && url && !url->empty(); }
};

class ReleaseChecker {
public:
    struct Options {
        Settings* settings = nullptr;         // default: SETTINGS
        std::function<bool()> save;           // default: save_settings()
        WallClock now;                        // default: wall_time_seconds
        Sleeper* sleeper = nullptr;           // pauses between attempts; default real time
        HttpSession* session = nullptr;       // default: a session of its own
        std::string asset_pattern = ".exe";
        std::chrono::milliseconds request_timeout{10000};  // connecting and each wait
    };

    ReleaseChecker();
    explicit ReleaseChecker(Options options);
    ~ReleaseChecker();
    ReleaseChecker(const ReleaseChecker&) = delete;
    ReleaseChecker& operator=(const ReleaseChecker&) = delete;

    /// Up to three attempts at the feed (waits of 1 and 2 s between them). nullopt when
    /// every attempt failed; throws ReleaseShapeError for an answer of an unexpected shape.
    std::optional<ReleaseLookup> get_latest_release_asset(const std::string& feed_url);

    /// The decision. `force` (the manual check) lifts the once-a-day limit; switched-off checks
    /// make no request either way. Never throws: a bad answer is logged and failed.
    UpdateResult check_for_updates(const std::string& current_version, bool force);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// ---- what the window says ----

inline constexpr std::string_view UPDATE_QUESTION_TITLE = "Обновление";
inline constexpr std::string_view UPDATES_TITLE = "Обновления";
inline constexpr std::string_view UP_TO_DATE_TEXT = "У вас установлена актуальная версия.";
inline constexpr std::string_view CHECK_FAILED_TEXT =
    "Не удалось проверить обновления. Подробности в журнале.";
inline constexpr std::string_view CHECKS_DISABLED_TEXT =
    "Проверка обновлений отключена в настройках («Проверять обновления при запуске»).";
inline constexpr std::string_view CHECKS_NOT_CONFIGURED_TEXT =
    "Проверка обновлений не настроена: репозиторий релизов не задан.";
inline constexpr std::string_view CHECKING_STATUS = "Проверка обновлений...";
inline constexpr std::string_view READY_STATUS = "Готов";

/// The notice of a manual check: its kind and text; nothing when the question is shown.
struct UpdateMessage {
    std::string kind;
    std::string text;
};
std::optional<UpdateMessage> manual_check_message(const UpdateResult& result,
                                                  std::string_view latest_version);

/// The six lines of the update question.
std::string update_question(std::string_view current_version, std::string_view latest_version);

/// True when the body at `url` hashes (SHA-256, lower-case hex) to exactly
/// `expected_sha256`. Any failure gives false; nothing is logged. Nothing calls it yet.
bool verify_update_hash(const std::string& url, const std::string& expected_sha256);

}  // namespace tp
