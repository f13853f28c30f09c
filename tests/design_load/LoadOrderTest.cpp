// The runtime library and the design-time package load and unload in either order in one process.
// This program links neither: it loads the library with dlopen and the package through the IDE
// host, as the IDE does.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/ide/Host.h"

namespace {

using TLoaded = bool (*)();

// The runtime library's own report of its start.
bool LibraryLoaded(void* Library) {
  auto loaded = reinterpret_cast<TLoaded>(::dlsym(Library, "_ZN7zentrio13LibraryLoadedEv"));
  return loaded && loaded();
}

bool PackageMapped() {
  void* h = ::dlopen(ZENTRIO_DESIGN_PACKAGE, RTLD_NOW | RTLD_NOLOAD);
  if (h) ::dlclose(h);
  return h != nullptr;
}

size_t Registered(const ide::TIDEHost& Host) {
  return Host.GetPalette().size() + Host.GetGroups().size() + Host.GetEditors().size();
}

TEST(DesignPackageLoading, LibraryAndPackageLoadAndUnloadInEitherOrder) {
  ide::TIDEHost host;
  std::string error;

  // The library first, the package after it; the library is let go before the package.
  void* library = ::dlopen(ZENTRIO_RUNTIME_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  EXPECT_TRUE(LibraryLoaded(library));
  ide::TIDEHost::TPackage* package = host.LoadPackage(ZENTRIO_DESIGN_PACKAGE, &error);
  ASSERT_NE(package, nullptr) << error;
  const size_t registered = Registered(host);
  EXPECT_GT(registered, 0u);
  EXPECT_NE(host.GetMainMenu()->FindByName("ZentrioHelpMenuItem"), nullptr);
  ::dlclose(library);
  ASSERT_TRUE(host.UnloadPackage(package));
  EXPECT_TRUE(host.Empty());
  EXPECT_TRUE(host.GetLeftMenuItems().empty());
  EXPECT_FALSE(PackageMapped());

  // The package first (it brings the library), the library after it; the package goes first.
  package = host.LoadPackage(ZENTRIO_DESIGN_PACKAGE, &error);
  ASSERT_NE(package, nullptr) << error;
  EXPECT_EQ(Registered(host), registered);
  library = ::dlopen(ZENTRIO_RUNTIME_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  EXPECT_TRUE(LibraryLoaded(library));
  ASSERT_TRUE(host.UnloadPackage(package));
  EXPECT_TRUE(host.Empty());
  EXPECT_FALSE(PackageMapped());
  EXPECT_TRUE(LibraryLoaded(library));  // still held here, and still started
  ::dlclose(library);

  // And once more, after both went.
  package = host.LoadPackage(ZENTRIO_DESIGN_PACKAGE, &error);
  ASSERT_NE(package, nullptr) << error;
  EXPECT_EQ(Registered(host), registered);
  ASSERT_TRUE(host.UnloadPackage(package));
  EXPECT_TRUE(host.Empty());
}

}  // namespace

int main(int argc, char** argv) {
  // The package's settings go to a configuration folder of this run, and its forms stay headless.
  char folder[] = "/tmp/zentrio-design-load-XXXXXX";
  if (!::mkdtemp(folder)) return 2;
  ::setenv("XDG_CONFIG_HOME", folder, 1);
  ::unsetenv("DISPLAY");
  testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return rc;
}
