#include "platform/password_mask.h"

#include <gtest/gtest.h>

#include <string>

// A namespace of the file's own: a unity build compiles it beside files
// whose helpers have the same names.
namespace zarvel::password_mask_test {
namespace {

TEST(PasswordMask, MasksToTheLastAtWhateverThePasswordHolds) {
  struct Case {
    std::string word;
    std::string masked;
  };
  const Case cases[] = {
      {"qbittorrent://u:s3cret@host:8080", "qbittorrent://u:***@host:8080"},
      {"qbittorrent://u:pa/ss@host:8080", "qbittorrent://u:***@host:8080"},  // a raw '/'
      {"transmission://u:p@ss:w@rd@h/rpc", "transmission://u:***@h/rpc"},
      {"deluge://a:b:c@h", "deluge://a:***@h"},
      {"qbittorrent:u:s3cret@host", "qbittorrent:***@host"},  // no "//": from the first ':'
      {"u:s3cret@host:8080", "u:***@host:8080"},
      {"---c=qbittorrent://u:s3cret@h", "---c=qbittorrent://u:***@h"},
      {"-c=u:s3cret@h", "-c=u:***@h"},
      {"deluge://user@h", "deluge://user@h"},                                  // no password
      {"rtorrent+scgi:///run/a:b@c.sock", "rtorrent+scgi:///run/a:b@c.sock"},  // a socket
      {"http://tracker/announce", "http://tracker/announce"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(MaskPassword(c.word), c.masked);
    std::string bytes = c.word;
    HidePasswordBytes(bytes.data());
    EXPECT_EQ(bytes.size(), c.word.size());
    EXPECT_EQ(bytes.find("s3cret"), std::string::npos);
    EXPECT_EQ(bytes.find("pa/ss"), std::string::npos);
  }
}

}  // namespace
}  // namespace zarvel::password_mask_test
