// Operations the layout wires to controls whose behaviour belongs to later areas (filters,
// collection, exports, detail panels, side tabs, keyboard and zoom). Each later area moves
// its operation out of this file into its own; until then the control does nothing.

#include "ui/table/collection_view.h"
#include "ui/table/table_fill.h"
#include "ui/theme.h"
#include "ui/window.h"

namespace tp {

}  // namespace tp
