#include "agent/sse.hpp"

#include "net/utf8.hpp"

namespace nerim::agent {
namespace {

// A field's value as text: valid UTF-8 (the usual case) as it is, without an intermediate copy.
void append_text(std::string& out, std::string_view value) {
    if (net::utf8::is_valid(net::as_bytes(value))) out.append(value);
    else out += net::utf8::lossy(net::as_bytes(value));
}

}  // namespace

std::vector<SseEvent> SseDecoder::feed(std::string_view chunk) {
    std::vector<SseEvent> events;
    // Lines that the chunk holds whole are read where they are; only a line under way is kept.
    if (buffer_.empty()) {
        for (auto lf = chunk.find('\n'); lf != std::string_view::npos; lf = chunk.find('\n')) {
            take_line(without_cr(chunk.substr(0, lf)), events);
            chunk.remove_prefix(lf + 1);
        }
        buffer_.assign(chunk);
        line_start_ = 0;
        scanned_ = buffer_.size();
        return events;
    }
    buffer_.append(chunk);
    // Each byte is looked at once: the search for the next LF starts where the last one ended.
    for (auto lf = buffer_.find('\n', scanned_); lf != std::string::npos; lf = buffer_.find('\n', scanned_)) {
        take_line(without_cr(std::string_view(buffer_.data() + line_start_, lf - line_start_)), events);
        line_start_ = scanned_ = lf + 1;
    }
    scanned_ = buffer_.size();
    // Drop consumed bytes once they are the larger part, so that copying stays linear.
    if (line_start_ > buffer_.size() / 2) {
        buffer_.erase(0, line_start_);
        scanned_ -= line_start_;
        line_start_ = 0;
    }
    return events;
}

std::string_view SseDecoder::without_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

void SseDecoder::take_line(std::string_view line, std::vector<SseEvent>& events) {
    if (line.empty()) {
        if (!has_data_ && !event_ && !id_) return;
        if (!data_.empty() && data_.back() == '\n') data_.pop_back();
        events.push_back({std::move(data_), std::move(event_), std::move(id_)});
        data_.clear();
        event_.reset();
        id_.reset();
        has_data_ = false;
        return;
    }
    if (line.front() == ':') return;  // a comment
    const auto colon = line.find(':');
    const auto field = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    if (field == "data") {
        append_text(data_, value);
        data_ += '\n';
        has_data_ = true;
    } else if (field == "event") {
        event_.emplace();
        append_text(*event_, value);
    } else if (field == "id") {
        id_.emplace();
        append_text(*id_, value);
    }
}

}  // namespace nerim::agent
