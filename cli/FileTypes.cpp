// The table of file types, --type-add's additions to it, and the globs of
// the types chosen.
#include "cli/FileTypes.h"

#include <algorithm>
#include <map>

#include "cli/Help.h"


namespace vyn::cli {
namespace {

// The most globs a type may gather, so that types that include each other
// over and over cannot grow without end.
constexpr size_t kMaxTypeGlobs = 16384;

struct FileType {
  const char* name;
  std::vector<const char*> globs;
};

// The known types, by name; ripgrep's names and globs for the common ones.
const std::vector<FileType>& KnownTypes() {
  static const std::vector<FileType> types = {
      {"asm", {"*.asm", "*.s", "*.S"}},
      {"awk", {"*.awk"}},
      {"c", {"*.[chH]", "*.[chH].in", "*.cats"}},
      {"cmake", {"*.cmake", "CMakeLists.txt"}},
      {"config", {"*.cfg", "*.conf", "*.config", "*.ini"}},
      {"cpp", {"*.[ChH]", "*.cc", "*.[ch]pp", "*.[ch]xx", "*.hh", "*.inl", "*.[ChH].in", "*.cc.in", "*.[ch]pp.in",
               "*.[ch]xx.in", "*.hh.in"}},
      {"cs", {"*.cs"}},
      {"css", {"*.css", "*.scss"}},
      {"csv", {"*.csv"}},
      {"d", {"*.d"}},
      {"dart", {"*.dart"}},
      {"diff", {"*.diff", "*.patch"}},
      {"docker", {"*Dockerfile*"}},
      {"elixir", {"*.ex", "*.eex", "*.exs"}},
      {"erlang", {"*.erl", "*.hrl"}},
      {"fish", {"*.fish"}},
      {"go", {"*.go"}},
      {"groovy", {"*.groovy", "*.gradle"}},
      {"h", {"*.h", "*.hh", "*.hpp"}},
      {"haskell", {"*.hs", "*.lhs", "*.cpphs", "*.c2hs", "*.hsc"}},
      {"html", {"*.htm", "*.html", "*.ejs"}},
      {"java", {"*.java", "*.jsp", "*.jspx", "*.properties"}},
      {"js", {"*.js", "*.jsx", "*.vue", "*.cjs", "*.mjs"}},
      {"json", {"*.json", "composer.lock"}},
      {"jsonl", {"*.jsonl"}},
      {"kotlin", {"*.kt", "*.kts"}},
      {"log", {"*.log"}},
      {"lua", {"*.lua"}},
      {"make", {"[Gg][Nn][Uu]makefile", "[Mm]akefile", "[Gg][Nn][Uu]makefile.am", "[Mm]akefile.am",
                "[Gg][Nn][Uu]makefile.in", "[Mm]akefile.in", "*.mk", "*.mak"}},
      {"markdown", {"*.markdown", "*.md", "*.mdown", "*.mdwn", "*.mkd", "*.mkdn", "*.mdx"}},
      {"md", {"*.markdown", "*.md", "*.mdown", "*.mdwn", "*.mkd", "*.mkdn", "*.mdx"}},
      {"ml", {"*.ml", "*.mli"}},
      {"nim", {"*.nim"}},
      {"objc", {"*.h", "*.m"}},
      {"perl", {"*.perl", "*.pl", "*.PL", "*.plh", "*.plx", "*.pm", "*.t"}},
      {"php", {"*.php", "*.php3", "*.php4", "*.php5", "*.pht", "*.phtml"}},
      {"protobuf", {"*.proto"}},
      {"py", {"*.py", "*.pyi"}},
      {"r", {"*.R", "*.r", "*.Rmd", "*.Rnw"}},
      {"rst", {"*.rst"}},
      {"ruby", {"Gemfile", "*.gemspec", ".irbrc", "Rakefile", "*.rb"}},
      {"rust", {"*.rs"}},
      {"scala", {"*.scala", "*.sbt"}},
      {"sh", {"*.bash", ".bashrc", ".bash_profile", "*.csh", ".cshrc", "*.ksh", ".kshrc", "*.sh", ".profile",
              "*.zsh", ".zshrc"}},
      {"sql", {"*.sql", "*.psql"}},
      {"svg", {"*.svg"}},
      {"swift", {"*.swift"}},
      {"tex", {"*.tex", "*.ltx", "*.cls", "*.sty", "*.bib", "*.dtx", "*.ins"}},
      {"toml", {"*.toml", "Cargo.lock"}},
      {"ts", {"*.ts", "*.tsx", "*.cts", "*.mts"}},
      {"txt", {"*.txt"}},
      {"vim", {"*.vim", ".vimrc", ".gvimrc", "vimrc", "gvimrc"}},
      {"xml", {"*.xml", "*.xml.dist", "*.dtd", "*.xsl", "*.xslt", "*.xsd", "*.xjb", "*.rng", "*.sch", "*.xhtml"}},
      {"yaml", {"*.yaml", "*.yml"}},
      {"zig", {"*.zig"}},
  };
  return types;
}

using TypeTable = std::map<std::string, std::vector<std::string>>;

// The globs of one --type-add's glob list, braces kept (the walk expands
// them): split at commas outside braces.
std::vector<std::string> SplitGlobs(const std::string& list) {
  std::vector<std::string> globs{std::string()};
  int depth = 0;
  for (char byte : list) {
    if (byte == '{') ++depth;
    if (byte == '}' && depth > 0) --depth;
    if (byte == ',' && depth == 0) {
      globs.emplace_back();
      continue;
    }
    globs.back() += byte;
  }
  std::erase(globs, std::string());
  return globs;
}

std::vector<std::string> SplitNames(const std::string& list) {
  std::vector<std::string> names{std::string()};
  for (char byte : list) {
    if (byte == ',') {
      names.emplace_back();
    } else {
      names.back() += byte;
    }
  }
  std::erase(names, std::string());
  return names;
}

// The known types with every --type-add applied in order.
TypeTable Types(const FileTypeOptions& options) {
  TypeTable table;
  for (const FileType& type : KnownTypes()) table[type.name].assign(type.globs.begin(), type.globs.end());
  for (const std::string& added : options.added) {
    const auto refuse = [&added](const std::string& why) {
      throw CLI::ValidationError("--type-add: " + why + ": " + added);
    };
    const size_t colon = added.find(':');
    if (colon == std::string::npos || colon == 0) refuse("write NAME:GLOB[,GLOB...] or NAME:include:TYPE[,TYPE...]");
    const std::string name = added.substr(0, colon);
    if (name.find_first_of(",: ") != std::string::npos) refuse("a type's name holds no ',', ':' or blank");
    const std::string rest = added.substr(colon + 1);
    std::vector<std::string>& globs = table[name];
    if (rest.starts_with("include:")) {
      const std::vector<std::string> included = SplitNames(rest.substr(8));
      if (included.empty()) refuse("name the types to include");
      for (const std::string& other : included) {
        auto found = table.find(other);
        if (found == table.end()) refuse("no type '" + other + "'");
        // Copied first: other may be name itself.
        const std::vector<std::string> copied = found->second;
        if (globs.size() + copied.size() > kMaxTypeGlobs) {
          refuse("too many globs in one type (limit is " + std::to_string(kMaxTypeGlobs) + ")");
        }
        globs.insert(globs.end(), copied.begin(), copied.end());
      }
      continue;
    }
    const std::vector<std::string> given = SplitGlobs(rest);
    if (given.empty()) refuse("give a glob after the ':'");
    for (const std::string& glob : given) {
      if (glob.starts_with('!')) refuse("a type's glob cannot start with '!'");
      if (globs.size() == kMaxTypeGlobs) {
        refuse("too many globs in one type (limit is " + std::to_string(kMaxTypeGlobs) + ")");
      }
      globs.push_back(glob);
    }
  }
  std::erase_if(table, [](const auto& entry) { return entry.second.empty(); });
  return table;
}

}  // namespace

void AddFileTypeOptions(CLI::App& command, FileTypeOptions& options) {
  HelpGroup group(command, kFilesGroup);
  const auto chooser = [&](const std::string& names, bool leftOut, const std::string& help) {
    command
        .add_option_function<std::string>(
            names, [&options, leftOut](const std::string& type) { options.chosen.emplace_back(type, leftOut); }, help)
        ->type_name("TYPE")
        ->trigger_on_parse()
        ->allow_extra_args(false);
  };
  chooser("-t,--type", false, "Only files of TYPE (py, cpp, md...: --type-list lists them); repeatable");
  chooser("-T,--type-not", true, "No files of TYPE; repeatable");
  command.add_option("--type-add", options.added,
                     "Define a type, or add globs to one: NAME:GLOB[,GLOB...] ('web:*.{html,css}'), or "
                     "NAME:include:TYPE[,TYPE...]; repeatable")
      ->type_name("DEFINITION")
      ->allow_extra_args(false);
  command.add_flag("--type-list", options.list, "List the file types and their globs, then exit");
  // Checked once all of the command line is read (a --type-add may come
  // after the -t that names it), but while it is parsed, so that a type
  // from the configuration file is refused at its line.
  command.parse_complete_callback([&options] { ChosenTypeGlobs(options); });
}

std::vector<TVYNQSelectGlob> ChosenTypeGlobs(const FileTypeOptions& options) {
  std::vector<TVYNQSelectGlob> globs;
  if (options.chosen.empty() && options.added.empty()) return globs;
  const TypeTable table = Types(options);
  for (const auto& [name, leftOut] : options.chosen) {
    auto found = table.find(name);
    if (found == table.end()) {
      throw CLI::ValidationError(std::string(leftOut ? "-T" : "-t") + ": no file type '" + name +
                                 "' (--type-list lists them, --type-add defines one)");
    }
    for (const std::string& glob : found->second) globs.push_back({(leftOut ? "!" : "") + glob, false});
  }
  return globs;
}

std::string TypeList(const FileTypeOptions& options) {
  std::string text;
  for (const auto& [name, globs] : Types(options)) {
    text += name + ":";
    for (size_t i = 0; i < globs.size(); ++i) text += (i == 0 ? " " : ", ") + globs[i];
    text += '\n';
  }
  return text;
}

}  // namespace vyn::cli
