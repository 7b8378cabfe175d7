/*
 * Keeps one link-back handler under a mutex; linkBack() copies it while locked and calls the copy
 * unlocked, so the handler may itself call onLinkBack.
 */
#include "can/bus.h"

#include <utility>

namespace canopen {

void Bus::onLinkBack(std::function<void()> handler) {
  const std::lock_guard lock(linkBackMutex_);
  linkBack_ = std::move(handler);
}

void Bus::linkBack() {
  std::function<void()> handler;
  {
    const std::lock_guard lock(linkBackMutex_);
    handler = linkBack_;
  }
  if (handler) handler();
}

}  // namespace canopen
