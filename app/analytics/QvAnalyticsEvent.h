#pragma once

#include <string>
#include <utility>
#include <vector>

namespace QvAnalytics {

// An analytics event under construction: a dotted name and (key, value) pairs in order,
// duplicates allowed. Unless submitted already (or autoSubmit is cleared), it submits itself to
// the application's analytics when it goes out of scope; a failure there is logged, never
// thrown. Moving hands that duty to the new event.
class QvAnalyticsEvent {
  public:
    using Details = std::vector<std::pair<std::string, std::string>>;

    explicit QvAnalyticsEvent(std::string name);
    QvAnalyticsEvent(QvAnalyticsEvent&& other) noexcept;
    QvAnalyticsEvent& operator=(QvAnalyticsEvent&&) = delete;
    QvAnalyticsEvent(const QvAnalyticsEvent&) = delete;
    QvAnalyticsEvent& operator=(const QvAnalyticsEvent&) = delete;
    ~QvAnalyticsEvent();

    QvAnalyticsEvent& detail(std::string key, std::string value);
    static QvAnalyticsEvent declareEvent(std::string name, std::string key, std::string value);

    const std::string& name() const { return _name; }
    const Details& details() const { return _details; }
    bool submitted() const { return _submitted; }
    void markSubmitted() { _submitted = true; }
    bool autoSubmit() const { return _autoSubmit; }
    void setAutoSubmit(bool autoSubmit) { _autoSubmit = autoSubmit; }

  private:
    bool _submitted = false;
    std::string _name;
    Details _details;
    bool _autoSubmit = true;
};

}  // namespace QvAnalytics
