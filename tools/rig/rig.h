// The test rig: runs the real programs and plays the other ends of their
// lines, rendering every screen with libvterm so that tests check it cell
// by cell.
//
//   Screen / ScreenShot  screen.h    libvterm grid; cells, colours, dumps
//   Peer                 peer.h      test end of a line: keys, mouse, waits
//   PtyProcess           pty_process.h  a program on its own pty (local side)
//   PtyLine              pty_line.h  a pty pair standing in for a serial line
//   ScriptedCaller       caller.h    the caller on a pty line (CP437 screen)
//   SocketCaller         caller.h    the caller on a socket pair (fd:N)
//   ScriptedModem        modem.h     a Hayes modem answering from a table
//   TempDir, files       temp_dir.h  fresh directories, the built programs
//   CP437                cp437.h     glyphs both ways
//
// A door test in outline:
//
//   rig::TempDir dir("door");
//   rig::ScriptedCaller caller;
//   rig::ScriptedModem modem;
//   modem.On("ATD", "BUSY", rig::Duration(500));
//   rig::ProcessOptions o;
//   o.program = rig::CopyProgram("calprv", dir.path());
//   o.workDir = dir.path();
//   o.env = {caller.FossilEnv(0), modem.FossilEnv(1)};
//   rig::PtyProcess door(o);                       // the local screen
//   ASSERT_TRUE(caller.WaitForText("phone number")) << caller.Screen().Dump();
//   caller.Send("5551234\r");
//   ...
//   auto st = door.WaitExit();
//   ASSERT_TRUE(st) << door.Screen().Dump();
//   EXPECT_EQ(st->Str(), "exit 0");
//
// Link the CMake target `calprv_rig`. It does not depend on GoogleTest:
// waits return bool and dumps are strings, for `ASSERT_TRUE(x) << dump`.
#pragma once

#include "tools/rig/caller.h"
#include "tools/rig/cp437.h"
#include "tools/rig/modem.h"
#include "tools/rig/peer.h"
#include "tools/rig/pty_line.h"
#include "tools/rig/pty_process.h"
#include "tools/rig/screen.h"
#include "tools/rig/temp_dir.h"
