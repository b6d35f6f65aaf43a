#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/json/decode.h"

namespace platform::json {

// Decodes a document that arrives in pieces (a response's body as it is
// read) as Decoder::DecodeInPieces decodes the whole text, while keeping
// only the text that has not been read yet: the list's elements go to the
// sink a window at a time as soon as the window has arrived, and the text
// before the list and after it is kept for the rest of the document. The
// memory is thus in proportion to the window and the parts around the list,
// not to the document.
//
// The list must open within the first window of the text; a document where
// it does not is kept whole and decoded at the end. When a document fails
// to read in windows after some of its text has been let go, its outcome
// can no longer be known: Finish then says so, and the caller decodes the
// whole text some other way (by asking for it again).
template <Record T, typename E>
class StreamedList {
 public:
  // Decodes into out, whose member key is list; the decoder's parser is used
  // and keeps its buffers.
  StreamedList(Decoder& decoder, T& out, std::string_view key, Each<E>& list,
               size_t window = Decoder::kPieceWindow)
      : decoder_(decoder), out_(out), key_(key), list_(list), elements_{list}, window_(window) {
    if (list_.sink != nullptr) list_.sink->Clear();
  }

  // Takes the next piece of the text. False once its outcome is lost (see
  // Finish): the rest of the text need not come.
  bool Add(std::string_view piece) {
    if (state_ == State::kLost) return false;
    Append(piece);
    if (state_ == State::kSeeking && text_.size() >= window_) Seek();
    if (state_ == State::kInList) ReadWindows(/*whole=*/false);
    return state_ != State::kLost;
  }

  // After the last piece: the outcome of Decoder::DecodeInPieces over the
  // whole text, or none when it was lost.
  std::optional<Error> Finish() {
    if (state_ == State::kSeeking) Seek();
    if (state_ == State::kInList) ReadWindows(/*whole=*/true);
    switch (state_) {
      case State::kAfterList: {
        const std::string_view up_to_list =
            let_go_ ? std::string_view(up_to_list_) : std::string_view(text_).substr(0, open_ + 1);
        if (decoder_.DecodeAround(up_to_list, std::string_view(text_).substr(cursor_.start), out_, list_)) {
          return Error();
        }
        if (!let_go_) return DecodeWhole();
        return std::nullopt;
      }
      case State::kWhole: return DecodeWhole();
      default: return std::nullopt;
    }
  }

 private:
  enum class State {
    kSeeking,    // the text is kept until the list's '[' may be looked for
    kInList,     // the list is read window by window
    kAfterList,  // the list has ended at the cursor; the rest is kept
    kWhole,      // the text is kept whole, to be decoded at the end
    kLost,       // the text does not read in windows, and some is gone
  };

  void Append(std::string_view piece) {
    // The parser reads up to its padding past the end of a window.
    text_.reserve(text_.size() + piece.size() + simdjson::SIMDJSON_PADDING);
    text_.append(piece);
  }

  void Seek() {
    const std::optional<size_t> open = internal::FindList(text_, key_);
    if (!open.has_value()) {
      state_ = State::kWhole;
      return;
    }
    open_ = *open;
    cursor_ = internal::ListCursor{.start = *open, .want = window_};
    state_ = State::kInList;
  }

  void ReadWindows(bool whole) {
    for (;;) {
      switch (decoder_.ReadWindow(text_, cursor_, window_, whole, &elements_, &internal::DecodeElement<E>)) {
        case internal::WindowStep::kRead: LetGoOfReadText(); continue;
        case internal::WindowStep::kClosed:
          cursor_.start = cursor_.close;
          state_ = State::kAfterList;
          return;
        case internal::WindowStep::kNeedMore: return;
        case internal::WindowStep::kFailed: state_ = let_go_ ? State::kLost : State::kWhole; return;
      }
    }
  }

  // Drops the text that the windows have read, once there is a window's
  // worth of it, so that moving what follows costs little by comparison.
  void LetGoOfReadText() {
    if (cursor_.start < window_) return;
    if (!let_go_) up_to_list_.assign(text_, 0, open_ + 1);
    let_go_ = true;
    text_.erase(0, cursor_.start);
    cursor_.start = 0;
  }

  Error DecodeWhole() { return decoder_.DecodeInPieces(text_, out_, key_, list_, window_); }

  Decoder& decoder_;
  T& out_;
  std::string key_;
  Each<E>& list_;
  internal::EachElements<E> elements_;
  size_t window_;

  State state_ = State::kSeeking;
  std::string text_;  // the text from its first byte not let go of yet
  size_t open_ = 0;   // the list's '[' in the whole text
  internal::ListCursor cursor_;
  bool let_go_ = false;     // the start of text_ is gone
  std::string up_to_list_;  // the text up to the list's '[', once let go of
};

}  // namespace platform::json
