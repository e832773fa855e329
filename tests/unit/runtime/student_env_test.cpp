#include "runtime/student_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "support/environment.h"
#include "support/runtime_archive.h"
#include "util/utf8.h"

extern char** environ;

namespace orvane::runtime {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnvironment;
using test_support::TempEnvironment;

std::vector<std::string> names_of(const process::Environment& pairs) {
  std::vector<std::string> names;
  for (const auto& pair : pairs) names.push_back(pair.first);
  return names;
}

std::optional<std::string> value_of(const process::Environment& pairs, const std::string& name) {
  for (const auto& [key, value] : pairs) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Removes every variable whose name matters to the locale or package-manager
// rules, so a test starts from a known environment.
void clear_student_variables(ScopedEnvironment& environment) {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) environment.unset(name);
  std::vector<std::string> names;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    names.push_back(text.substr(0, text.find('=')));
  }
  for (const std::string& name : names) {
    std::string lowered = name;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), ::tolower);
    if (lowered.starts_with("npm_") || lowered.starts_with("pnpm_") || lowered == "init_cwd") environment.unset(name);
  }
}

TEST(Layout, NamesTheProgramsOfTheRoot) {
  Layout result = layout("/r");
  EXPECT_EQ(result.python, fs::path("/r/python/bin/python3"));
  EXPECT_EQ(result.path_folders, (std::vector<fs::path>{"/r/python/bin", "/r/node/bin", "/r/uv"}));
}

TEST(StudentEnv, PairsComeInTheirOrderWithTheirValues) {
  TempEnvironment folders;
  ScopedEnvironment environment;
  clear_student_variables(environment);
  environment.set("PATH", "/usr/bin:/bin");
  process::Environment pairs = student_env("/rt", "/ws/p/a", true);
  const std::vector<std::string> expected_names = {
      "LANG", "LC_CTYPE", "PATH", "VIRTUAL_ENV", "PYTHONNOUSERSITE", "PYTHONUTF8",
      "PIP_DISABLE_PIP_VERSION_CHECK", "PIP_CACHE_DIR", "UV_CACHE_DIR", "UV_PYTHON_DOWNLOADS",
      "NPM_CONFIG_CACHE", "NPM_CONFIG_PREFIX", "NPM_CONFIG_UPDATE_NOTIFIER", "NPM_CONFIG_FUND",
      "COREPACK_HOME", "NODE_USE_SYSTEM_CA", "TERM", "COLORTERM", "ORVANE_RUNTIMES"};
  EXPECT_EQ(names_of(pairs), expected_names);
  const std::string data = folders.data.string();
  const std::pair<const char*, std::string> expected_values[] = {
      {"LANG", "en_US.UTF-8"},
      {"LC_CTYPE", "en_US.UTF-8"},
      {"PATH", "/ws/p/a/.venv/bin:/rt/python/bin:/rt/node/bin:/rt/uv:" + data + "/npm-global/bin:/usr/bin:/bin"},
      {"VIRTUAL_ENV", "/ws/p/a/.venv"},
      {"PYTHONNOUSERSITE", "1"},
      {"PYTHONUTF8", "1"},
      {"PIP_DISABLE_PIP_VERSION_CHECK", "1"},
      {"PIP_CACHE_DIR", data + "/pip-cache"},
      {"UV_CACHE_DIR", data + "/uv-cache"},
      {"UV_PYTHON_DOWNLOADS", "never"},
      {"NPM_CONFIG_CACHE", data + "/npm-cache"},
      {"NPM_CONFIG_PREFIX", data + "/npm-global"},
      {"NPM_CONFIG_UPDATE_NOTIFIER", "false"},
      {"NPM_CONFIG_FUND", "false"},
      {"COREPACK_HOME", data + "/corepack"},
      {"NODE_USE_SYSTEM_CA", "1"},
      {"TERM", "xterm-256color"},
      {"COLORTERM", "truecolor"},
      {"ORVANE_RUNTIMES", "/rt"},
  };
  for (const auto& [name, value] : expected_values) EXPECT_EQ(value_of(pairs, name), value) << name;
  EXPECT_FALSE(fs::exists(folders.data)) << "nothing is created";
}

TEST(StudentEnv, LocaleTable) {
  TempEnvironment folders;
  struct Case {
    const char* name;
    std::optional<std::string> lc_all, lc_ctype, lang;
    std::string locale;
    bool has_lc_all;
  };
  const Case cases[] = {
      {"LC_ALL=C gives way to LANG, and LC_ALL is replaced", "C", std::nullopt, "ko_KR.UTF-8", "ko_KR.UTF-8", true},
      {"LANG alone keeps its own case", std::nullopt, std::nullopt, "en_GB.utf8", "en_GB.utf8", false},
      {"nothing set", std::nullopt, std::nullopt, std::nullopt, "en_US.UTF-8", false},
      {"LC_CTYPE without a dot does not qualify", std::nullopt, "UTF-8", "de_DE.UTF-8", "de_DE.UTF-8", false},
      {"LC_ALL wins when it qualifies", "fr_FR.Utf-8", "ko_KR.UTF-8", "en_GB.UTF-8", "fr_FR.Utf-8", true},
      {"empty LC_ALL is present but skipped", "", "ja_JP.UTF-8", std::nullopt, "ja_JP.UTF-8", true},
      {"invalid UTF-8 LC_ALL counts as unset", "x\xff.UTF-8", std::nullopt, std::nullopt, "en_US.UTF-8", false},
      {"LC_CTYPE before LANG", std::nullopt, "pt_BR.UTF8", "ko_KR.UTF-8", "pt_BR.UTF8", false},
      {"no variable qualifies", "C", "POSIX", "ko_KR.EUC-KR", "en_US.UTF-8", true},
  };
  for (const Case& c : cases) {
    ScopedEnvironment environment;
    clear_student_variables(environment);
    if (c.lc_all) environment.set("LC_ALL", *c.lc_all);
    if (c.lc_ctype) environment.set("LC_CTYPE", *c.lc_ctype);
    if (c.lang) environment.set("LANG", *c.lang);
    process::Environment pairs = student_env("/rt", "/f", true);
    EXPECT_EQ(value_of(pairs, "LANG"), c.locale) << c.name;
    EXPECT_EQ(value_of(pairs, "LC_CTYPE"), c.locale) << c.name;
    EXPECT_EQ(value_of(pairs, "LC_ALL"), c.has_lc_all ? std::optional(c.locale) : std::nullopt) << c.name;
    EXPECT_EQ(pairs.size(), c.has_lc_all ? 20u : 19u) << c.name;
    if (c.has_lc_all) {
      EXPECT_EQ(names_of(pairs)[2], "LC_ALL") << c.name;
    }
  }
}

TEST(StudentEnv, PathTailTable) {
  TempEnvironment folders;
  const std::string head = "/f/.venv/bin:/rt/python/bin:/rt/node/bin:/rt/uv:" + folders.data.string() + "/npm-global/bin";
  struct Case {
    const char* name;
    std::optional<std::string> path;
    bool inherit;
    std::string expected;
  };
  const Case cases[] = {
      {"inherited PATH follows", "/opt/x:/usr/bin", true, head + ":/opt/x:/usr/bin"},
      {"unset PATH leaves no trailing colon", std::nullopt, true, head},
      {"empty PATH leaves no trailing colon", "", true, head},
      {"invalid UTF-8 PATH counts as unset", "/bad\xff", true, head},
      {"inherit false uses the system folders", "/opt/x", false, head + ":/usr/bin:/bin:/usr/sbin:/sbin"},
      {"inherit false without PATH", std::nullopt, false, head + ":/usr/bin:/bin:/usr/sbin:/sbin"},
  };
  for (const Case& c : cases) {
    ScopedEnvironment environment;
    if (c.path) environment.set("PATH", *c.path); else environment.unset("PATH");
    EXPECT_EQ(value_of(student_env("/rt", "/f", c.inherit), "PATH"), c.expected) << c.name;
  }
}

TEST(StudentEnv, PathsInDisplayForm) {
  TempEnvironment folders;
  process::Environment pairs = student_env("/rt\xff", "/f", false);
  std::string runtimes = value_of(pairs, "ORVANE_RUNTIMES").value();
  EXPECT_EQ(runtimes, "/rt\xEF\xBF\xBD");
  EXPECT_TRUE(utf8::is_valid(value_of(pairs, "PATH").value()));
}

TEST(PackageManagerVars, ListsPackageManagerNamesInTheirOwnCase) {
  TempEnvironment folders;
  ScopedEnvironment environment;
  clear_student_variables(environment);
  const char* listed[] = {"NPM_CONFIG_CACHE", "npm_config_cache", "PNPM_HOME", "npm_package_name",
                          "NPM_LIFECYCLE_EVENT", "npm_execpath", "NPM_NODE_EXECPATH", "INIT_CWD"};
  const char* not_listed[] = {"NPM_TOKEN", "npm_version", "PNPMX", "INIT_CWD_X", "npm_config"};
  for (const char* name : listed) environment.set(name, "1");
  for (const char* name : not_listed) environment.set(name, "1");
  // A name that is not valid UTF-8 is never listed; setenv cannot make one.
  static char invalid_name[] = "npm_config_\xff=1";
  ::putenv(invalid_name);

  std::vector<std::string> names = package_manager_vars();
  ::unsetenv("npm_config_\xff");
  std::vector<std::string> sorted_names = names;
  std::sort(sorted_names.begin(), sorted_names.end());
  std::vector<std::string> expected(std::begin(listed), std::end(listed));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted_names, expected);

  // The environment's own order is kept.
  std::vector<std::string> environment_order;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    std::string name = text.substr(0, text.find('='));
    if (std::find(names.begin(), names.end(), name) != names.end()) environment_order.push_back(name);
  }
  EXPECT_EQ(names, environment_order);
}

TEST(ApplyStudentEnv, SetsThenRemovesButKeepsWhatItSet) {
  TempEnvironment folders;
  ScopedEnvironment environment;
  clear_student_variables(environment);
  environment.set("NPM_CONFIG_CACHE", "/inherited/cache");
  environment.set("NPM_CONFIG_PREFIX", "/inherited/prefix");
  environment.set("npm_config_registry", "https://example.invalid");
  environment.set("PNPM_HOME", "/pnpm");
  environment.set("PYTHONPATH", "/site");
  environment.set("NODE_OPTIONS", "--inspect");
  environment.set("ORVANE_TEST_KEEP", "kept");
  environment.set("LANG", "ko_KR.UTF-8");
  environment.set("NODE_EXTRA_CA_CERTS", "/school/ca.pem");
  environment.set("NODE_USE_SYSTEM_CA", "0");

  process::Environment child = student_process_env("/rt", "/f", true);
  const std::string data = folders.data.string();
  EXPECT_EQ(value_of(child, "NPM_CONFIG_CACHE"), data + "/npm-cache");
  EXPECT_EQ(value_of(child, "NPM_CONFIG_PREFIX"), data + "/npm-global");
  EXPECT_EQ(value_of(child, "LANG"), "ko_KR.UTF-8");
  EXPECT_EQ(value_of(child, "ORVANE_TEST_KEEP"), "kept");
  // Node trusts the system's authorities, and the student's own extra ones.
  EXPECT_EQ(value_of(child, "NODE_USE_SYSTEM_CA"), "1");
  EXPECT_EQ(value_of(child, "NODE_EXTRA_CA_CERTS"), "/school/ca.pem");
  for (const char* gone : {"npm_config_registry", "PNPM_HOME", "PYTHONPATH", "NODE_OPTIONS"}) {
    EXPECT_EQ(value_of(child, gone), std::nullopt) << gone;
  }
  for (std::string_view name : kInterpreterVars) EXPECT_EQ(value_of(child, std::string(name)), std::nullopt) << name;
  // Each name once.
  std::vector<std::string> names = names_of(child);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
  // package_manager_vars itself still lists the inherited names.
  std::vector<std::string> listed = package_manager_vars();
  EXPECT_NE(std::find(listed.begin(), listed.end(), "NPM_CONFIG_CACHE"), listed.end());
}

TEST(ApplyStudentEnv, ReplacesInPlaceAndDropsDuplicates) {
  process::Environment environment = {{"A", "1"}, {"TERM", "dumb"}, {"B", "2"}, {"TERM", "vt100"}};
  set_variable(environment, "TERM", "xterm-256color");
  EXPECT_EQ(environment, (process::Environment{{"A", "1"}, {"TERM", "xterm-256color"}, {"B", "2"}}));
  remove_variable(environment, "A");
  set_variable(environment, "C", "3");
  EXPECT_EQ(environment, (process::Environment{{"TERM", "xterm-256color"}, {"B", "2"}, {"C", "3"}}));
}

}  // namespace
}  // namespace orvane::runtime
