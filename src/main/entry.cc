#include <cstdio>

int main() {
  std::fputs("quarvel: this build has no window yet; start it as `quarvel mcp` for the MCP server\n", stderr);
  return 2;
}
