// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// The program's own state files (the record of runs, its locks, the launch agent it reads back) are
// opened without waiting and only when they are regular files: a FIFO, a device or a folder at the path
// is a Spanish reason, never a hang.

/// Reads the regular file at `path` into `text`: its last `max_bytes` bytes at most, whole lines only
/// when the file is longer. Answers why it could not ("no es un archivo normal, sino una tubería
/// (FIFO)", or the system's reason), or nothing; a missing file is no error and gives no bytes.
QString read_state_file(const QString& path, qint64 max_bytes, QByteArray& text);

#ifndef _WIN32
/// Opens `path` with `flags` (O_RDWR, O_CREAT, O_APPEND...; a new file gets mode 0600) without waiting
/// on it, and keeps it only when it is a regular file. Answers the descriptor, or -1 with the reason in
/// `error`.
int open_state_file(const QString& path, int flags, QString& error);
#endif
