// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/held_file.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/fanotify.h>
#endif

// Sets up a fanotify group on one file and a pipe for orders, then starts a thread that polls
// both. The test's thread sends one-byte orders through the pipe, and the answering thread counts
// events under mutex_ and signals counted_. When a step of the setup fails, problem_ is set and no
// thread starts, so the destructor only closes what was opened.
HeldFile::HeldFile(const QByteArray& path, Hold hold) : hold_(hold)
{
#ifdef __linux__
    // Opened before the watch starts, and only ever written: the test's own changes raise no event.
    if (hold_ == Hold::changed_on_each_read)
        writer_ = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const unsigned long long mask = hold_ == Hold::openings ? FAN_OPEN_PERM : FAN_ACCESS_PERM;
    // Permission events need a content class group; the default notification class does not take
    // them.
    group_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    if ((hold_ == Hold::changed_on_each_read && writer_ < 0) || group_ < 0 ||
        ::fanotify_mark(group_, FAN_MARK_ADD, mask, AT_FDCWD, path.constData()) != 0 ||
        ::pipe2(orders_, O_CLOEXEC) != 0) {
        problem_ = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    answerer_ = std::thread([this] { answer(); });
#else
    (void)path;
    problem_ = QStringLiteral("fanotify is Linux's");
#endif
}

HeldFile::~HeldFile()
{
    // The thread uses these descriptors, so it must have ended before they are closed.
    if (answerer_.joinable()) {
        order('q');
        answerer_.join();
    }
    for (int fd : {group_, writer_, orders_[0], orders_[1]})
        if (fd >= 0)
            ::close(fd);
}

int HeldFile::events() const
{
    const std::lock_guard lock(mutex_);
    return events_;
}

bool HeldFile::wait_for_events(int count)
{
    std::unique_lock lock(mutex_);
    // The condition is checked before sleeping, so events that came earlier count too.
    return counted_.wait_for(lock, std::chrono::minutes(1), [&] { return events_ >= count; });
}

void HeldFile::release()
{
    order('r');
}

void HeldFile::order(char what)
{
    if (orders_[1] >= 0)
        (void)!::write(orders_[1], &what, 1);
}

void HeldFile::answer()
{
#ifdef __linux__
    std::vector<int> held;
    // With changed_on_each_read this starts true, so nothing enters the held list.
    bool released = hold_ != Hold::openings;
    const auto allow = [this](int fd) {
        // The answer names the event by its descriptor, so it is written before that descriptor is
        // closed.
        const fanotify_response response{fd, FAN_ALLOW};
        (void)!::write(group_, &response, sizeof response);
        ::close(fd);
    };
    for (;;) {
        pollfd watched[2] = {{orders_[0], POLLIN, 0}, {group_, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0)
            continue;
        if (watched[0].revents & POLLIN) {
            // Preset to 'q', so a read that brings nothing ends the thread.
            char what = 'q';
            (void)!::read(orders_[0], &what, 1);
            released = true;
            for (int fd : held)
                allow(fd);
            held.clear();
            if (what == 'q')
                return;
        }
        if (watched[1].revents & POLLIN) {
            alignas(fanotify_event_metadata) char buffer[4096];
            ssize_t size = ::read(group_, buffer, sizeof buffer);
            for (auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
                 size > 0 && FAN_EVENT_OK(event, size); event = FAN_EVENT_NEXT(event, size)) {
                // A queue overflow comes without a descriptor and has nothing to answer.
                if (event->fd < 0)
                    continue;
                // The reader is still blocked here, so the file has grown before its read goes on.
                if (hold_ == Hold::changed_on_each_read)
                    (void)!::write(writer_, "+", 1);
                if (released)
                    allow(event->fd);
                else
                    held.push_back(event->fd);
                {
                    // Counted only after the opening is in the held list, so a waiter that wakes
                    // finds it held.
                    const std::lock_guard lock(mutex_);
                    ++events_;
                }
                counted_.notify_all();
            }
        }
    }
#endif
}
