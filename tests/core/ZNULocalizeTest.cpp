/*
 * Checks the lookup of texts and charsets by language. Fixed samples cover the fallback to
 * English, the language names and the ids that have no text, and a last loop walks every pair of
 * language and message id.
 */
#include <gtest/gtest.h>

#include "core/ZNULocalize.h"
#include "core/ZNUStrFuncs.h"

namespace {

TEST(Localize, LanguagesWithoutTheirOwnTextShowEnglish) {
  EXPECT_EQ(ZNXGetMessage(znxlRussian, znxmNoVideo), "No Video");
  EXPECT_EQ(ZNXGetMessage(znxlChineseTraditional, znxm_ld_Password), "&Password:");
  EXPECT_EQ(ZNXGetMessage(znxlGerman, znxmAccessingCamera), "Accessing camera at %s...");
}

TEST(Localize, EveryLanguageNamesItselfInEnglishAndNatively) {
  EXPECT_EQ(ZNXGetMessage(znxlRussian, znxmEnglishLanguageName), "Russian");
  EXPECT_EQ(ZNXGetMessage(znxlRussian, znxmNativeLanguageName), "Русский");
  EXPECT_EQ(ZNXGetMessage(znxlPortugueseBr, znxmNativeLanguageName), "Português (Brasileiro)");
  EXPECT_EQ(ZNXGetMessage(znxlChineseSimplified, znxmNativeLanguageName), "简体中文");
  EXPECT_EQ(ZNXGetMessage(znxlEnglish, znxmNativeLanguageName), "English");
}

TEST(Localize, CharsetOfTheLanguage) {
  EXPECT_EQ(ZNXGetCharset(znxlRussian), 204);
  EXPECT_EQ(ZNXGetCharset(znxlChineseTraditional), 136);
  EXPECT_EQ(ZNXGetCharset(znxlFrench), 0);
}

TEST(Localize, IdsOutsideEveryBlockGiveEmptyText) {
  EXPECT_EQ(ZNXGetMessage(znxlEnglish, static_cast<TZNXMessageId>(40)), "");
  EXPECT_EQ(ZNXGetMessage(static_cast<TZNXLanguage>(8), znxmAbort), "");
}

TEST(Localize, EveryTextFitsTheStringBuffer) {
  // Both loops run from 0 up to the counts, so each id below ZNXMessageCount must have a text in
  // each language, its own or the English one.
  for (int lang = 0; lang < ZNXLanguageCount; ++lang)
    for (int id = 0; id < ZNXMessageCount; ++id) {
      const std::string text = ZNXGetMessage(static_cast<TZNXLanguage>(lang), static_cast<TZNXMessageId>(id));
      EXPECT_FALSE(text.empty()) << lang << " " << id;
      // The length is counted in UTF-16 units, not in UTF-8 bytes: "Русский" counts as 7 although
      // it takes 14 bytes.
      EXPECT_LE(ZNUStrFuncs::Utf16Length(text), 200u);
    }
}

}  // namespace
