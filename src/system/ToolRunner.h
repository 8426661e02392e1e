#pragma once
// Runs a system tool (`security`, `osascript`, `certutil`) as a program with an argument
// list, never through a shell. Tests hand the stores stand-in scripts as tools.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace sys {

struct ToolResult {
    bool started = false;  // false: the program could not be started
    int exitCode = -1;     // -1 also when it crashed or was stopped at the time limit
    QByteArray output;     // standard output and standard error together
};

// Blocks until the tool ends. Its standard input is closed at once, so a tool that asks
// for a password fails instead of waiting. timeoutMs < 0: no limit.
ToolResult runTool(const QString &program, const QStringList &arguments, int timeoutMs = -1);

}  // namespace sys
