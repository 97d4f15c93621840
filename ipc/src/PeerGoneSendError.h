#pragma once

namespace Tarvoline::Zelk {

// A send on a Unix stream socket whose peer has gone reports ECONNRESET in this process, and a
// message on a connection that one of the process's listeners took is reported sent (see the
// source file for why). Looks up the system's own send once, before any socket runs; calling it
// also keeps the translation linked into the program.
void preparePeerGoneSendError();

}  // namespace Tarvoline::Zelk
