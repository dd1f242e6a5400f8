// The limits of the mail layer, whichever way the mail leaves (SMTP, Microsoft Graph, the Gmail API):
// how long a server may keep us waiting and how much of its answer we take.
#pragma once

#include <cstddef>

namespace kestrova {

// How long a server may keep us waiting: for the connection up to the end of the sign-in
// (greeting, EHLO, STARTTLS and AUTH all count; for an API, the connection with its TLS), for any
// later reply, and for progress while the mail's data goes out. Generous enough for a server that
// pauses before its greeting or scans the mail before it answers, short enough that the job
// service is never left waiting on a dead one.
inline constexpr long kConnectTimeoutSeconds = 30;
inline constexpr long kReplyTimeoutSeconds = 60;
inline constexpr long kStalledUploadSeconds = 60;
// One reply (an API's answer), from its first line to its last, may take no longer and grow no
// larger than this, and a line of it no longer than libcurl takes (8 KB): a server that keeps a
// reply going (or anyone on the path before STARTTLS) cannot hold the attempt or fill the memory.
// Real replies are a few lines of at most 512 characters; an API's answer a few KB.
inline constexpr long kMaxReplySeconds = 30;
inline constexpr size_t kMaxReplyBytes = 64 * 1024;
// The longest error description we hand on; a longer one is cut.
inline constexpr size_t kMaxDescriptionBytes = 2000;

}  // namespace kestrova
