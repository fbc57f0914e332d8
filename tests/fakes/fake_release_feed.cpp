/*
 * Builds one release record as JSON text and installs it as the fixed answer of its repository's
 * latest-release path, so a test shapes the feed by filling in a FakeRelease.
 */
#include "fakes/fake_release_feed.h"

#include <nlohmann/json.hpp>

namespace tp::test {

std::string FakeRelease::json() const {
    nlohmann::ordered_json r = nlohmann::ordered_json::object();
    r["url"] = "https://api.example/repos/x/releases/1";
    // An unset optional drops the key from the record, while a set but empty string is still
    // written as "".
    if (tag) r["tag_name"] = *tag;
    r["name"] = "Release";
    r["draft"] = false;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const FakeAsset& a : assets) {
        nlohmann::ordered_json o = nlohmann::ordered_json::object();
        if (a.name) o["name"] = *a.name;
        o["size"] = 1024;
        if (a.url) o["browser_download_url"] = *a.url;
        list.push_back(o);
    }
    r["assets"] = list;
    if (html_url) r["html_url"] = *html_url;
    return r.dump();
}

std::string release_path(const std::string& repo) { return "/repos/" + repo + "/releases/latest"; }

void serve_release(FakeLiveScore& feed, const std::string& repo, const FakeRelease& release) {
    feed.set(release_path(repo), FakeReply::json(release.json()));
}

}  // namespace tp::test
