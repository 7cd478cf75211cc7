// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <filesystem>
#include <functional>

#include <sys/types.h>

/// A user made for the test with useradd, with a home folder, and removed with userdel however the test
/// ends (root only): permission bits stop it where they do not stop root.
class TestUser
{
public:
    /// Makes the user `name`, first removing one of that name that an earlier test left.
    explicit TestUser(const QString& name);
    ~TestUser();
    TestUser(const TestUser&) = delete;
    TestUser& operator=(const TestUser&) = delete;

    /// Whether the user was made.
    bool made() const { return uid_ != uid_t(-1); }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    const QString& name() const { return name_; }
    /// Its home folder, made by useradd.
    std::filesystem::path home() const { return home_; }

private:
    QString name_;
    uid_t uid_ = uid_t(-1);
    gid_t gid_ = gid_t(-1);
    std::filesystem::path home_;
};

/// Runs `work` on a thread of its own whose identity for the file system is `user`'s, so that permission
/// bits count as for that user (root only; elsewhere it runs as this process's user).
void as_user(uid_t user, gid_t group, const std::function<void()>& work);
