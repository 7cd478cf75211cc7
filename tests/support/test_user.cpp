// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/test_user.h"

#include "tests/support/tool.h"

#include <QByteArray>

#include <thread>

#include <pwd.h>
#include <sys/fsuid.h>
#include <unistd.h>

// Makes and removes an account with the system's tools, and lends a user's file-system identity to
// a piece of work. The ids are set only once useradd has succeeded and the account is found, so
// made() is false otherwise.
TestUser::TestUser(const QString& name) : name_(name)
{
    if (geteuid() != 0)
        return;
    const QByteArray bytes = name.toLatin1();
    if (getpwnam(bytes.constData()))
        run_tool(QStringLiteral("userdel"), {QStringLiteral("--remove"), QStringLiteral("--force"), name});
    if (!run_tool(QStringLiteral("useradd"), {QStringLiteral("--create-home"), name}).isEmpty())
        return;
    if (const passwd* account = getpwnam(bytes.constData())) {
        uid_ = account->pw_uid;
        gid_ = account->pw_gid;
        home_ = account->pw_dir;
    }
}

TestUser::~TestUser()
{
    if (geteuid() == 0 && !name_.isEmpty())
        run_tool(QStringLiteral("userdel"), {QStringLiteral("--remove"), QStringLiteral("--force"), name_});
}

void as_user(uid_t user, gid_t group, const std::function<void()>& work)
{
    std::thread([&] {
        if (geteuid() == 0) {
            // On Linux these change the calling thread alone, so the identity ends with the
            // thread.
            setfsgid(group);
            setfsuid(user);
        }
        work();
    }).join();
}
