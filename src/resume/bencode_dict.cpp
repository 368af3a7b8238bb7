#include "resume/bencode_dict.h"

namespace zarvel::resume {

std::string EncodeByteString(std::string_view bytes) {
  std::string encoded = std::to_string(bytes.size());
  encoded.push_back(':');
  encoded.append(bytes);
  return encoded;
}

Status DecoderError(const bencode::Walker& d, const char* fallback) {
  return Status::Error(d.fault() != nullptr ? d.fault() : fallback);
}

Status SkipValue(bencode::Walker& d) {
  if (d.SkipValue() != bencode::Outcome::kOk) return DecoderError(d, "malformed value");
  return Status::Ok();
}

Status TakeByteString(bencode::Walker& d, std::string_view& bytes, const char* what) {
  if (d.Peek() < '0' || d.Peek() > '9') {
    if (d.AtEnd()) return Status::Error(std::string("data ends where a ") + what + " must begin");
    return Status::Error(std::string(what) + " is not a byte string");
  }
  if (!d.TakeString(bytes)) return DecoderError(d, "malformed byte string");
  return Status::Ok();
}

Status ExpectEnd(const bencode::Walker& d) {
  if (!d.AtEnd()) return Status::Error("bytes after the end of the data");
  return Status::Ok();
}

}  // namespace zarvel::resume
