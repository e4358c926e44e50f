#pragma once

namespace SX_2_3 {

// What the sender of a transport message knows of its text. Every text is unread by default:
// a receiver must read it and may find it broken. The API root writes its messages itself, and
// one that carries no lane entry and nests no deeper than any reader takes reads back whole and
// names no payload, so the page's side can run it as it is.
enum class SxTextForm {
    eUnread,
    eWholeMessageWithoutPayload,
};

}  // namespace SX_2_3
