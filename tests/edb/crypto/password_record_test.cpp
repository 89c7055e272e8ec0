/*
 * Tests password records, the fixed-size blocks that BuildPasswordRecord fills from a key, a
 * password and an optional question and answer. CheckPassword takes the key string back out with
 * the right password. With given key bytes the records must match the shared vectors byte for
 * byte; without them a random key is drawn. The first 32 bytes depend on the key and the password.
 * A password copy encrypted under the answer sits at byte 32, and the question encrypted under the
 * question key sits at byte 72. The question key is a process-wide setting, which one test changes
 * and then restores.
 */
#include "edb/crypto/password_record.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>

#include "cipher_vectors.h"
#include "edb/crypto/rijndael_cipher.h"

namespace gl::edb {
namespace {

using Record = std::array<uint8_t, kPasswordRecordSize>;

TEST(PasswordRecordTest, BuildsAndOpensTheVectorRecords) {
  // The vectors were made with the default question key, so a changed setting would make every
  // record differ.
  ASSERT_EQ(test::CipherVectors()["question_key"], kDefaultQuestionKey);
  ASSERT_EQ(QuestionKey(), kDefaultQuestionKey);
  for (const auto& v : test::CipherVectors()["password_records"]) {
    std::string password = v["password"];
    SCOPED_TRACE("password " + password);
    auto keyBytes = test::Hex(v["key_bytes"]);
    ASSERT_EQ(keyBytes.size(), kRecordKeySize);
    Record record;
    BuildPasswordRecord(record, std::span<const uint8_t, kRecordKeySize>(keyBytes.data(), kRecordKeySize), password,
                        v["question"].get<std::string>(), v["answer"].get<std::string>());
    EXPECT_EQ(test::ToHex(record.data(), record.size()), v["record"]);

    std::string keyString;
    // The key string is taken out only when the password fits, and its length is always
    // kKeyStringSize.
    ASSERT_TRUE(CheckPassword(record, password, &keyString));
    EXPECT_EQ(keyString.size(), kKeyStringSize);
    EXPECT_EQ(keyString, test::HexString(v["key_string"]));

    std::string untouched = "unchanged";
    // A trailing extra character, a missing first character, an unrelated word and the empty
    // string must all fail, and a failed check must leave the output string as it was.
    for (std::string wrong : {password + "x", password.substr(1), std::string("wrong"), std::string()})
      EXPECT_FALSE(CheckPassword(record, wrong, &untouched)) << wrong;
    EXPECT_EQ(untouched, "unchanged");
  }
}

TEST(PasswordRecordTest, RandomKeysDifferAndOpenWithTheirPassword) {
  Record a, b;
  // With no key bytes given, each record gets a fresh random key, so the same password gives two
  // different key strings.
  BuildPasswordRecord(a, "Secret");
  BuildPasswordRecord(b, "Secret");
  std::string keyA, keyB;
  ASSERT_TRUE(CheckPassword(a, "Secret", &keyA));
  ASSERT_TRUE(CheckPassword(b, "Secret", &keyB));
  EXPECT_NE(keyA, keyB);
  EXPECT_EQ(keyA.size(), kKeyStringSize);
  // The key string's last byte is NUL.
  EXPECT_EQ(keyA.back(), '\0');
  // A null output pointer only checks the password.
  EXPECT_TRUE(CheckPassword(a, "Secret", nullptr));
}

TEST(PasswordRecordTest, LengthLimits) {
  struct Case {
    size_t passwordLength, questionLength;
    const char* error;  // nullptr: accepted
  };
  // 32 characters of password and 100 of question are accepted and one more is refused. The
  // password is checked first, so 33/101 reports the password.
  const Case cases[] = {
      {32, 100, nullptr},
      {33, 0, "Password length should be shorter then 32"},
      {33, 101, "Password length should be shorter then 32"},
      {1, 101, "Question length should be shorter then 100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.passwordLength) + "/" + std::to_string(c.questionLength));
    Record record;
    std::string password(c.passwordLength, 'p'), question(c.questionLength, 'q');
    if (c.error == nullptr) {
      BuildPasswordRecord(record, password, question, "answer");
      EXPECT_TRUE(CheckPassword(record, password, nullptr));
      continue;
    }
    try {
      BuildPasswordRecord(record, password, question, "answer");
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(PasswordRecordTest, EmptyPasswordGivesNoRecordAndOpensNothing) {
  Record record{};
  // An empty password is refused when the record is built, and an empty password never opens a
  // record.
  EXPECT_THROW(BuildPasswordRecord(record, ""), std::invalid_argument);
  BuildPasswordRecord(record, "x");
  EXPECT_FALSE(CheckPassword(record, "", nullptr));
}

TEST(PasswordRecordTest, QuestionPartNeedsQuestionAndAnswer) {
  const std::array<uint8_t, kRecordKeySize> key{1, 2, 3};
  Record withQuestion, questionOnly, answerOnly;
  BuildPasswordRecord(withQuestion, key, "pw", "Q?", "A");
  BuildPasswordRecord(questionOnly, key, "pw", "Q?", "");
  BuildPasswordRecord(answerOnly, key, "pw", "", "A");
  // The question part is written only when both question and answer are given; otherwise
  // everything from byte 68 on is zero, and the two records are identical.
  EXPECT_EQ(questionOnly, answerOnly);
  EXPECT_TRUE(std::all_of(questionOnly.begin() + 68, questionOnly.end(), [](uint8_t b) { return b == 0; }));
  // The first 32 bytes are the same with or without a question.
  EXPECT_TRUE(std::equal(withQuestion.begin(), withQuestion.begin() + 32, questionOnly.begin()));

  // The question decodes under the question key, the password copy under
  // the answer.
  std::array<uint8_t, 100> question;
  // The question is stored as 100 bytes from offset 72 and decodes to a NUL-terminated string.
  TRijndaelCipher(kDefaultQuestionKey).DecodeBuffer(withQuestion.data() + 72, question.data(), 100);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(question.data())), "Q?");
  std::array<uint8_t, 32> copy;
  // The 32-byte password copy at offset 32 decodes under the answer.
  TRijndaelCipher("A").DecodeBuffer(withQuestion.data() + 32, copy.data(), 32);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy.data())), "pw");
}

TEST(PasswordRecordTest, QuestionKeyIsASetting) {
  const std::array<uint8_t, kRecordKeySize> key{};
  Record byDefault, bySetting;
  BuildPasswordRecord(byDefault, key, "pw", "Q?", "A");
  SetQuestionKey("another key");
  EXPECT_EQ(QuestionKey(), "another key");
  BuildPasswordRecord(bySetting, key, "pw", "Q?", "A");
  // The default is restored at once, so that later tests, which use the default question key, are
  // not affected.
  SetQuestionKey(kDefaultQuestionKey);

  // Only the question part, from byte 72 on, depends on the question key.
  EXPECT_TRUE(std::equal(byDefault.begin(), byDefault.begin() + 72, bySetting.begin()));
  EXPECT_FALSE(std::equal(byDefault.begin() + 72, byDefault.end(), bySetting.begin() + 72));
  std::array<uint8_t, 100> question;
  TRijndaelCipher("another key").DecodeBuffer(bySetting.data() + 72, question.data(), 100);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(question.data())), "Q?");
}

}  // namespace
}  // namespace gl::edb
