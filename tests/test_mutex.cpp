/*
 * Checks that one thread can nest scoped locks on the same mutex and that other threads stay out
 * until the outermost scope ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/talvex_mutex.h"

TEST(TalvexMutex, RecursiveScopedLockExcludesOtherThreads)
{
    CTalvexMutexObject object;
    ASSERT_NE(object.mutex, nullptr);

    // Tries from a new thread, since the owner's own trylock would succeed on a recursive mutex; a
    // successful try is undone at once.
    auto other_thread_gets_it = [&object] {
        std::atomic<bool> got{false};
        std::thread t([&] {
            if (pthread_mutex_trylock(object.mutex) == 0) {
                got = true;
                pthread_mutex_unlock(object.mutex);
            }
        });
        t.join();
        return got.load();
    };

    {
        CTalvexMutex outer(object);
        {
            CTalvexMutex inner(object);  // the same thread takes it again
            EXPECT_FALSE(other_thread_gets_it());
        }
        EXPECT_FALSE(other_thread_gets_it());  // still held by the outer lock
    }
    EXPECT_TRUE(other_thread_gets_it());
}
