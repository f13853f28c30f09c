/*
 * Checks that the library reports itself loaded and that the test runs on the main thread.
 */
#include <gtest/gtest.h>

#include "package/ZentrioXE4.h"
#include "platform/vcl/System.h"

TEST(LibraryLoad, RunsOnTheLoadingThread) {
  EXPECT_TRUE(zentrio::LibraryLoaded());
  EXPECT_TRUE(vcl::IsMainThread());
}
