#pragma once

#include <map>
#include <string>

#include "foundation/Url.h"

namespace ZT {

// One "qvapp://" URL turned into one call on the running application controller (ZT::app).
// Made by UrlActionFactory, executed once by the caller and then deleted.
class UrlAction {
  public:
    UrlAction();
    virtual ~UrlAction();
    UrlAction(const UrlAction&) = delete;
    UrlAction& operator=(const UrlAction&) = delete;

    // May throw std::exception.
    virtual void execute() = 0;
    // Keeps the URL and its decoded query; whether the URL is usable for this action.
    virtual bool init(const Url& url);

  protected:
    // A missing parameter reads as the empty text.
    std::string param(const std::string& name) const;
    bool hasParam(const std::string& name) const { return _params.count(name) != 0; }

    std::map<std::string, std::string> _params;
    Url _url;
};

class InstallUrlAction : public UrlAction {
  public:
    static constexpr const char* kMissingId = "URL is missing a content identifier";
    void execute() override;
    bool init(const Url& url) override;
};

class IdentityUrlAction : public UrlAction {
  public:
    void execute() override;
};

class AbortLoginUrlAction : public UrlAction {
  public:
    void execute() override;
};

class OpenAction : public UrlAction {
  public:
    void execute() override;
};

// "product?id=<identifier>": the page shows that product.
class ShowProductUrlAction : public UrlAction {
  public:
    void execute() override;
    bool init(const Url& url) override;
};

class UrlActionFactory {
  public:
    static constexpr const char* kScheme = "qvapp://";
    // A new action owned by the caller, or null when the text is no usable "qvapp://" URL.
    static UrlAction* CreateActionForUrl(const std::string& text);
};

}  // namespace ZT
