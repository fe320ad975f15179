// The vynsearch command: subcommands over the template search library.
#include <CLI/CLI.hpp>
#include <cstdio>

int main(int argc, char** argv) {
  CLI::App app{"Boolean template search", "vynsearch"};
  app.set_version_flag("-V,--version", std::string("vynsearch ") + VYN_VERSION);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  return 0;
}
