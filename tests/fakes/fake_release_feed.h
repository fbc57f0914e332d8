#pragma once
// The releases feed of a code-hosting service, as the update check reads it, served by the
// fake live-score server on 127.0.0.1: "/repos/<owner>/<name>/releases/latest" answers one
// release record.

#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_live_score.h"

namespace tp::test {

struct FakeAsset {
    std::optional<std::string> name;  // nullopt: the member is left out
    std::optional<std::string> url;   // "browser_download_url"; nullopt: left out
};

struct FakeRelease {
    std::optional<std::string> tag;  // "tag_name"; nullopt: left out
    std::vector<FakeAsset> assets;
    std::optional<std::string> html_url;
    /// The JSON text of the record (with "name", "draft" and other members the check ignores).
    std::string json() const;
};

/// "/repos/<repo>/releases/latest".
std::string release_path(const std::string& repo);

/// Answers `release` for `repo` on `feed`.
void serve_release(FakeLiveScore& feed, const std::string& repo, const FakeRelease& release);

}  // namespace tp::test
