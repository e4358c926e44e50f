#pragma once

#include "model/UserAccount.h"

namespace ZT {

class UserNotificationVisitor;

// A change of a machine user's account that the user controller tells its visitors about. Each
// kind holds a copy of the account concerned.
class UserNotification {
  public:
    explicit UserNotification(const ZTL::UserAccount& account) : _account(account) {}
    virtual ~UserNotification() = default;
    virtual void accept(UserNotificationVisitor& visitor) = 0;

    const ZTL::UserAccount& account() const { return _account; }

  private:
    ZTL::UserAccount _account;
};

namespace UserNotifications {

// A sign-in stored the account.
class Login : public UserNotification {
  public:
    using UserNotification::UserNotification;
    void accept(UserNotificationVisitor& visitor) override;
};

// A sign-out removed the account.
class Logout : public UserNotification {
  public:
    using UserNotification::UserNotification;
    void accept(UserNotificationVisitor& visitor) override;
};

// A refresh brought the account up to date.
class Refreshed : public UserNotification {
  public:
    using UserNotification::UserNotification;
    void accept(UserNotificationVisitor& visitor) override;
};

}  // namespace UserNotifications

// Receives the notifications, one at a time on the notification strand; each visit does nothing
// unless overridden.
class UserNotificationVisitor {
  public:
    virtual ~UserNotificationVisitor() = default;
    virtual void visitLogin(const UserNotifications::Login& notification) {}
    virtual void visitLogout(const UserNotifications::Logout& notification) {}
    virtual void visitRefreshed(const UserNotifications::Refreshed& notification) {}
};

inline void UserNotifications::Login::accept(UserNotificationVisitor& visitor) {
    visitor.visitLogin(*this);
}
inline void UserNotifications::Logout::accept(UserNotificationVisitor& visitor) {
    visitor.visitLogout(*this);
}
inline void UserNotifications::Refreshed::accept(UserNotificationVisitor& visitor) {
    visitor.visitRefreshed(*this);
}

}  // namespace ZT
