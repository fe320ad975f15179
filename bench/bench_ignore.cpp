// Ignore rules: a realistic rule set (thirty patterns of each kind: names,
// extensions, prefixes, suffixes, globs and paths) matched against every
// entry of Python's standard library tree, as the walk's stack answers at
// the tree's root and from above it; parsing the set; and a plain loop of
// fnmatch(3) calls over the same patterns, last to first, for scale.
#include <fnmatch.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "walk/ignore/Rules.h"

namespace {

using vyn::walk::IgnoreMatch;
using vyn::walk::IgnoreRules;
using vyn::walk::IgnoreStack;

const char* const kRules[] = {
    // Names.
    "node_modules/", "target/", ".DS_Store", "Thumbs.db", "__pycache__/", ".venv", "venv/", ".idea/",
    ".vscode/", "coverage", ".cache/", "out/", "obj/", ".gradle/", ".tox/", ".mypy_cache/",
    ".pytest_cache/", "CMakeFiles/", "CMakeCache.txt", ".sass-cache/", "bower_components/", ".next/",
    ".nuxt/", "Pods/", "DerivedData/", "desktop.ini", ".terraform/", ".eggs/", "htmlcov/", "wheels/",
    // Extensions.
    "*.o", "*.a", "*.so", "*.dylib", "*.dll", "*.exe", "*.obj", "*.lib", "*.pyo", "*.class", "*.jar",
    "*.war", "*.log", "*.tmp", "*.swp", "*.bak", "*.orig", "*.rej", "*.out", "*.lo", "*.la", "*.gcda",
    "*.gcno", "*.pdb", "*.ilk", "*.mo", "*.egg", "*.whl", "*.sqlite3", "*.manifest",
    // Prefixes.
    "npm-debug.log*", "yarn-debug.log*", "yarn-error.log*", ".#*", "core.*", "hs_err_pid*",
    "replay_pid*", "nohup.*", "cscope.*", "GPATH*", "GRTAGS*", "GTAGS*", ".nfs*", ".fuse_hidden*",
    "._*", ".Trash-*", "ehthumbs*", "lerna-debug.log*", "pnpm-debug.log*", "report.[0-9]*",
    "celerybeat-schedule*", "pip-log*", "pip-delete-this-directory*", "local_settings*", "db.sqlite*",
    "instance*", "profile_default*", "ipython_config*", ".coverage*", "nosetests*",
    // Suffixes.
    "*~", "*.tar.gz", "*.min.js", "*.min.css", "*.js.map", "*.css.map", "*.py,cover", "*_backup",
    "*-old", "*.cover", "*.orig.bak", "*.tar.bz2", "*.tar.xz", "*.log.1", "*.pid.lock", "*_build",
    "*-debug", "*.d.tmp", "*.orig.txt", "*.sw~", "*-journal", "*.lock.tmp", "*#", "*.mod.c",
    "*.ko.cmd", "*.dwo.tmp", "*_generated", "*.pb.go.tmp", "*.cache.json", "*.tsbuildinfo",
    // Globs.
    "*.py[cod]", "[Bb]uild/", "[Dd]ebug/", "[Rr]elease/", "*.sw[a-p]", "*$py.class", "[Oo]bj/",
    "*.[oa]", "*-[0-9]*.tmp", "*.log.[0-9]*", "*.so.[0-9]*", "x[0-9][0-9]/", "*.~*", "*.ba?",
    "[._]*.s[a-v][a-z]", "[._]s[a-rt-v][a-z]", "Session*.vim", "*.un~", "*.[Cc]ache", "~*.tmp",
    "*.tmp[0-9]", "*.egg-info*", "[Ll]og/", "[Ll]ogs/", "*.vs*x", "*_i.c", "*_p.c", "*.i[0-9]?",
    "*.n[a-z]b", "*[Rr]e[Ss]harper*",
    // Paths.
    "/build", "/dist/", "/docs/_build/", "src/**/generated/", "**/vendor/cache", "/site/", "doc/api/**",
    "/.env", "lib/**/*.map", "/tmp/", "test/fixtures/out/", "**/tmp/**/*.swp", "/sdist/", "/var/",
    "/parts/", "tests/**/output/", "/release/*.zip", "Lib/test/*.tmp", "/Tools/**/build/",
    "Doc/build/", "/.pybuild/", "/Modules/*.o", "a/**/b", "/pyvenv.cfg", "/share/python-wheels/",
    "/.installed.cfg", "/MANIFEST", "**/.ropeproject", "/.spyderproject", "/instance/",
};

std::string RuleText() {
  std::string text;
  for (const char* rule : kRules) text.append(rule).append("\n");
  return text;
}

struct PathEntry {
  std::string path;
  size_t nameStart;
  bool isDir;
};

// Every entry below Python's standard library tree, relative to it; a
// synthetic tree of the same shape when there is no Python here.
const std::vector<PathEntry>& Paths() {
  static const std::vector<PathEntry> paths = [] {
    std::vector<PathEntry> found;
    std::string stdlib;
    if (FILE* pipe = popen("python3 -c 'import sysconfig; print(sysconfig.get_paths()[\"stdlib\"])' "
                           "2>/dev/null", "r")) {
      char line[4096];
      if (fgets(line, sizeof line, pipe) != nullptr) stdlib = line;
      pclose(pipe);
      while (!stdlib.empty() && stdlib.back() == '\n') stdlib.pop_back();
    }
    namespace fs = std::filesystem;
    std::error_code error;
    if (!stdlib.empty()) {
      for (auto it = fs::recursive_directory_iterator(stdlib, error); !error && it != fs::end(it);
           it.increment(error)) {
        std::string path = it->path().string().substr(stdlib.size() + 1);
        size_t slash = path.rfind('/');
        found.push_back({path, slash == std::string::npos ? 0 : slash + 1,
                         it->symlink_status(error).type() == fs::file_type::directory});
      }
    }
    if (found.size() < 1000) {
      found.clear();
      const char* const exts[] = {".py", ".pyc", ".txt", ".c", ".h", ".o", ".so", ".json", ".tmp", ""};
      for (int top = 0; top < 40; ++top) {
        std::string dir = "pkg" + std::to_string(top);
        found.push_back({dir, 0, true});
        for (int sub = 0; sub < 20; ++sub) {
          std::string subdir = dir + "/mod" + std::to_string(sub);
          found.push_back({subdir, dir.size() + 1, true});
          for (int file = 0; file < 50; ++file) {
            found.push_back({subdir + "/file" + std::to_string(file) + exts[file % 10], subdir.size() + 1,
                             false});
          }
        }
      }
    }
    return found;
  }();
  return paths;
}

void MatchAll(benchmark::State& state, const IgnoreStack& stack) {
  const std::vector<PathEntry>& paths = Paths();
  for (auto _ : state) {
    int64_t ignored = 0;
    for (const PathEntry& entry : paths) ignored += stack.Match(entry.path, entry.isDir) == IgnoreMatch::kIgnored;
    benchmark::DoNotOptimize(ignored);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(paths.size()));
  state.SetLabel(std::to_string(paths.size()) + " paths, " + std::to_string(std::size(kRules)) + " patterns");
}

// The rules in the walk's own root directory.
void BM_MatchAtRoot(benchmark::State& state) {
  IgnoreStack stack;
  stack.Push("", {IgnoreRules::Parse(RuleText())});
  MatchAll(state, stack);
}

// The same rules two directories above the walk's root, so that the path
// patterns see each path from there.
void BM_MatchFromAbove(benchmark::State& state) {
  IgnoreStack stack("usr/lib");
  stack.PushAncestor("", {IgnoreRules::Parse(RuleText())});
  stack.Push("", {});
  MatchAll(state, stack);
}

void BM_ParseRules(benchmark::State& state) {
  const std::string text = RuleText();
  for (auto _ : state) benchmark::DoNotOptimize(IgnoreRules::Parse(text));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::size(kRules)));
}

// For scale: each pattern tried in turn with fnmatch(3), last to first, on
// the name or (with a '/') the path. Not git's rules ("**" is two stars).
void BM_PlainFnmatchLoop(benchmark::State& state) {
  struct Plain {
    std::string glob;
    bool negated;
    bool dirOnly;
    bool path;
  };
  std::vector<Plain> plain;
  for (std::string rule : kRules) {
    Plain entry{{}, rule[0] == '!', rule.back() == '/', false};
    if (entry.negated) rule.erase(0, 1);
    if (entry.dirOnly) rule.pop_back();
    entry.path = rule.find('/') != std::string::npos;
    if (rule[0] == '/') rule.erase(0, 1);
    entry.glob = rule;
    plain.push_back(entry);
  }
  const std::vector<PathEntry>& paths = Paths();
  for (auto _ : state) {
    int64_t ignored = 0;
    for (const PathEntry& entry : paths) {
      for (auto rule = plain.rbegin(); rule != plain.rend(); ++rule) {
        if (rule->dirOnly && !entry.isDir) continue;
        const char* subject = rule->path ? entry.path.c_str() : entry.path.c_str() + entry.nameStart;
        if (fnmatch(rule->glob.c_str(), subject, FNM_PATHNAME) == 0) {
          ignored += !rule->negated;
          break;
        }
      }
    }
    benchmark::DoNotOptimize(ignored);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(paths.size()));
}

BENCHMARK(BM_MatchAtRoot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchFromAbove)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseRules)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainFnmatchLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
