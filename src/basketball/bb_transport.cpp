#include "basketball/bb_site.h"

namespace tp {

// No HTTP transport is linked into this build yet: every page read fails as if the site were
// unreachable, so the readers yield no games and no scores.
std::shared_ptr<BbTransport> bb_default_transport() { return nullptr; }

}  // namespace tp
