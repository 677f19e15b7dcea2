// The program entry: the data folder, the mode, and the MCP server.
#include <cstdio>
#include <string_view>
#include <vector>

#include "main/mode.h"
#include "mcp/server.h"
#include "vault/app_state.h"
#include "vault/data_dir.h"

namespace {

// Until the window exists, only the MCP server can be started.
constexpr int kNoWindowStatus = 2;
constexpr const char* kNoWindowMessage =
    "quarvel: this build has no window yet; only `quarvel mcp [--read-write]` (the MCP server) is "
    "available\n";

}  // namespace

int main(int argc, char** argv) {
  // Arguments are bytes here; one that is not valid text can never equal
  // "mcp" or "--read-write", so comparing bytes is enough.
  std::vector<std::string_view> args(argv + 1, argv + argc);
  const quarvel::ProgramMode mode = quarvel::choose_mode(args);
  if (!mode.mcp) {
    std::fputs(kNoWindowMessage, stderr);
    return kNoWindowStatus;
  }
  quarvel::AppState state = quarvel::create_app_state(quarvel::default_data_dir());
  quarvel::mcp::mcp_serve(state, mode.read_write);
  return 0;
}
