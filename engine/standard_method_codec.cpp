/*
 * Turns method calls and replies into bytes and back, leaving each value to StandardMessageCodec
 * and adding only the framing. An encoder appends to one ByteWriter and hands over its bytes; a
 * decoder pulls values from one ByteReader in the same order. The sequence of write and read calls
 * is therefore the wire format, and both sides have to change together. Decoders also insist that
 * the reader is at its end after the last value.
 */
#include "engine/standard_method_codec.h"

#include "engine/codec_error.h"
#include "engine/standard_message_codec.h"

namespace lanternwick {

namespace {

void requireEnd(const ByteReader& reader, const char* what) {
  if (!reader.atEnd()) {
    throw CodecError(std::string(what) + " has " + std::to_string(reader.remaining()) +
                     " bytes too many");
  }
}

}  // namespace

MessageBytes StandardMethodCodec::encodeMethodCall(const MethodCall& call) {
  ByteWriter writer;
  StandardMessageCodec::writeValue(writer, EncodableValue(call.method));
  StandardMessageCodec::writeValue(writer, call.arguments);
  return writer.take();
}

MethodCall StandardMethodCodec::decodeMethodCall(std::span<const std::uint8_t> message) {
  ByteReader reader(message);
  EncodableValue name = StandardMessageCodec::readValue(reader);
  // Refers to the string inside `name`, so `name` has to stay alive and unchanged until the string
  // is moved out in the return.
  auto* method = name.getIf<std::string>();
  if (method == nullptr) throw CodecError("method call without a method name");
  EncodableValue arguments = StandardMessageCodec::readValue(reader);
  requireEnd(reader, "method call");
  return MethodCall{std::move(*method), std::move(arguments)};
}

MessageBytes StandardMethodCodec::encodeSuccessEnvelope(const EncodableValue& result) {
  ByteWriter writer;
  writer.writeByte(kSuccessEnvelope);
  StandardMessageCodec::writeValue(writer, result);
  return writer.take();
}

MessageBytes StandardMethodCodec::encodeErrorEnvelope(const std::string& code,
                                                      const std::optional<std::string>& message,
                                                      const EncodableValue& details) {
  ByteWriter writer;
  writer.writeByte(kErrorEnvelope);
  StandardMessageCodec::writeValue(writer, EncodableValue(code));
  // An absent message is written as a null value rather than skipped, because the decoder finds
  // the details by position, as the third value.
  StandardMessageCodec::writeValue(writer, message ? EncodableValue(*message) : EncodableValue());
  StandardMessageCodec::writeValue(writer, details);
  return writer.take();
}

MethodOutcome StandardMethodCodec::decodeEnvelope(std::span<const std::uint8_t> reply) {
  // Tested before the first readByte, since an empty reply has no envelope byte to read and is a
  // valid answer.
  if (reply.empty()) return MethodOutcome::notImplemented();
  ByteReader reader(reply);
  const std::uint8_t kind = reader.readByte();
  if (kind == kSuccessEnvelope) {
    EncodableValue result = StandardMessageCodec::readValue(reader);
    requireEnd(reader, "success reply");
    return MethodOutcome::success(std::move(result));
  }
  if (kind != kErrorEnvelope) {
    throw CodecError("unknown reply envelope " + std::to_string(kind));
  }
  EncodableValue code = StandardMessageCodec::readValue(reader);
  EncodableValue message = StandardMessageCodec::readValue(reader);
  EncodableValue details = StandardMessageCodec::readValue(reader);
  // The types of code and message are judged only after all three values are read, so surplus
  // bytes are reported ahead of a wrong type.
  requireEnd(reader, "error reply");
  auto* codeText = code.getIf<std::string>();
  if (codeText == nullptr) throw CodecError("error reply without a string code");
  MethodError error{std::move(*codeText), std::nullopt, std::move(details)};
  if (auto* messageText = message.getIf<std::string>()) {
    error.message = std::move(*messageText);
  } else if (!message.isNull()) {
    throw CodecError("error reply whose message is neither a string nor null");
  }
  return MethodOutcome::failure(std::move(error));
}

}  // namespace lanternwick
