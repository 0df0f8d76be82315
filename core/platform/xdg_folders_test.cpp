/*
 * Runs both folder lookups over a table of variable values, with scoped objects that put the
 * environment back when they are destroyed.
 */
#include "core/platform/xdg_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

// Sets (or unsets) an environment variable for the scope and restores it afterwards.
class ScopedVariable {
 public:
  // Only the name's pointer is kept, so it must outlive the object; string literals do.
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied at once, because the setenv or unsetenv that follows may invalidate the pointer
    // getenv returned.
    if (const char* old = ::getenv(name)) saved_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedVariable() {
    if (saved_)
      ::setenv(name_, saved_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// Relative, empty and unset values must all give the folder under HOME: "relative/xdg" leads to
// /home/ada/.local/share, while "/srv/xdg" is returned unchanged.
TEST(XDGFolders, AbsoluteVariableWinsElseTheFolderUnderHome) {
  const struct {
    std::optional<std::string> xdg;
    const char* data;
    const char* cache;
  } cases[] = {
      {"/srv/xdg", "/srv/xdg", "/srv/xdg"},
      {"relative/xdg", "/home/ada/.local/share", "/home/ada/.cache"},
      {"", "/home/ada/.local/share", "/home/ada/.cache"},
      {std::nullopt, "/home/ada/.local/share", "/home/ada/.cache"},
  };
  const ScopedVariable home("HOME", "/home/ada");
  for (const auto& c : cases) {
    // Recreated on every pass, so each case starts from the variables as they were before the
    // test.
    const ScopedVariable data("XDG_DATA_HOME", c.xdg);
    const ScopedVariable cache("XDG_CACHE_HOME", c.xdg);
    EXPECT_EQ(userDataFolder(), std::filesystem::path(c.data)) << c.xdg.value_or("(unset)");
    EXPECT_EQ(userCacheFolder(), std::filesystem::path(c.cache)) << c.xdg.value_or("(unset)");
  }
}

}  // namespace MERVANE_TEST_FILE_ID
