// Stand-in until the file, shell, desktop, web and model actions are linked:
// every such step is unsupported. Delete this file together with adding the
// real find_io_action.
#include "engine/action.h"

namespace quarvel {

ActionFn find_io_action(std::string_view /*type*/) { return nullptr; }

}  // namespace quarvel
