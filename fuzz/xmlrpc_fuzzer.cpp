// rTorrent's answers: any bytes are read or refused, never a crash. The first
// input byte picks the path: the XML-RPC body alone, or a whole SCGI answer
// whose CGI header block is cut off first. A value read is written back
// into a response and read again, which must give the same tree: what the
// reader takes, the writer escapes. The answer readers and the record of
// moves are fed whatever the tree holds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "remote/rtorrent_answers.h"
#include "remote/rtorrent_moves.h"
#include "remote/scgi_transport.h"
#include "remote/xmlrpc.h"

namespace {

using zarvel::Result;
using zarvel::XmlRpcValue;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "xmlrpc_fuzzer: %s\n", what);
  std::abort();
}

bool Same(const XmlRpcValue& a, const XmlRpcValue& b) {
  if (a.kind != b.kind || a.number != b.number || a.text != b.text || a.names != b.names ||
      a.items.size() != b.items.size())
    return false;
  for (size_t i = 0; i < a.items.size(); ++i) {
    if (!Same(a.items[i], b.items[i])) return false;
  }
  return true;
}

// `value` as the one value of a methodResponse, through the call writer.
std::string AsResponse(const XmlRpcValue& value) {
  const std::string call = zarvel::WriteXmlRpcCall("m", {value});
  const std::string_view open = "<params><param>";
  const std::string_view close = "</param></params></methodCall>\n";
  const size_t start = call.find(open);
  if (start == std::string::npos || !call.ends_with(close)) Fail("a call of another shape");
  const size_t begin = start + open.size();
  return "<methodResponse><params><param>" +
         call.substr(begin, call.size() - close.size() - begin) +
         "</param></params></methodResponse>";
}

void CheckRoundTrip(const XmlRpcValue& value) {
  Result<XmlRpcValue> again = zarvel::ReadXmlRpcResponse(AsResponse(value));
  if (!again.ok()) Fail("a value written back is refused");
  if (!Same(value, again.value())) Fail("a value written back reads otherwise");
}

void FeedReaders(const XmlRpcValue& value) {
  (void)zarvel::ReadTorrentRows(value);
  Result<std::vector<zarvel::RemoteTracker>> trackers = zarvel::ReadTrackerRows(value);
  std::vector<zarvel::RtorrentMove> moves;
  for (const XmlRpcValue& item : value.items) {
    (void)zarvel::MulticallEntry(item);
    if (item.kind == XmlRpcValue::Kind::kString) {
      std::vector<zarvel::RtorrentMove> read = zarvel::ReadRtorrentMoves(item.text);
      const std::string written = zarvel::WriteRtorrentMoves(read);
      if (zarvel::WriteRtorrentMoves(zarvel::ReadRtorrentMoves(written)) != written)
        Fail("the record of moves does not read back");
      moves.insert(moves.end(), read.begin(), read.end());
    }
  }
  if (trackers.ok() &&
      zarvel::ShownTrackers(trackers.value(), moves).size() > trackers.value().size())
    Fail("more trackers shown than held");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) != 0) {
    Result<std::string_view> body = zarvel::CutCgiHeaders(input);
    if (!body.ok()) return 0;
    input = body.value();
  }
  Result<XmlRpcValue> value = zarvel::ReadXmlRpcResponse(input);
  if (!value.ok()) return 0;
  CheckRoundTrip(value.value());
  FeedReaders(value.value());
  return 0;
}
