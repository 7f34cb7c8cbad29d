#include "message.h"

#include <mutex>
#include <utility>

namespace quorwin {
namespace {

std::mutex& SinkMutex() {
    static std::mutex m;
    return m;
}

MessageSink& Sink() {
    static MessageSink sink;
    return sink;
}

}  // namespace

MessageSink SetMessageSink(MessageSink sink) {
    std::lock_guard<std::mutex> lock(SinkMutex());
    MessageSink previous = std::move(Sink());
    Sink() = std::move(sink);
    return previous;
}

void ShowMessage(const std::string& text, const std::string& caption, int icon,
                 const void* owner) {
    // Take a copy so the sink runs without the lock: a message box runs a
    // nested event loop, and another thread may want to show its own message.
    MessageSink sink;
    {
        std::lock_guard<std::mutex> lock(SinkMutex());
        sink = Sink();
    }
    if (!sink) return;
    Message m;
    m.text = text;
    m.caption = caption;
    m.icon = icon;
    m.owner = owner;
    sink(m);
}

}  // namespace quorwin
