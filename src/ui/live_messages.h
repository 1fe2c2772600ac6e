// The messages of the live capture: the message reader (analysis/messages.h) follows the store as the
// window's timer (or the headless loop) looks, and a frame with a bad check value or a NAK each write a
// status line in the colour of the port that sent it. The capturing threads do nothing for it: it reads the
// store as a follower, on the window thread or the headless main thread, which alone use its record.
#pragma once

#include "analysis/messages.h"
#include "capture/capture.h"

// Begins following at the store's start, with the idle threshold of the settings' line speed. Start-up,
// after the settings are loaded and before any port opens.
void live_messages_start();
// The window's look: reads the records captured since the last call (a bounded run) and hands over the
// messages they end, and those a quiet line has ended since; returns how many records it read. Nothing
// before live_messages_start.
int32_t live_messages_follow();
// For a caller that follows the store itself (the headless JSON lines): `n` records it read, in store
// order, `restarted` when records were passed over or the store was emptied before them; `sink` gets every
// message as it ends, after the status line.
void live_messages_read(const CaptureRecord* records, int32_t n, bool restarted, MessageSink sink, void* context);
// For such a caller whose cursor passed over records: the time (since the capture began) of the record
// before the next one it reads, as capture_follow gives it, so that the messages' times stay exact.
void live_messages_resume(int64_t t_us);
// Hands over what a quiet line has ended, and with `finish` everything in progress (the close).
void live_messages_look(MessageSink sink, void* context, bool finish);
