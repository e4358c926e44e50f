/*
 * Checks the JSON, the percentage and the listener reports of activities, and the errors they
 * report. A small Activity supplies fixed numbers, and a Recorder set as its listener turns each
 * callback into a line of text. Tests emit events and compare the recorded lines, so both the
 * order and the number of reports count. The last test does the same with the uninstall activity,
 * whose position comes from the file being worked on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/RefPtr.h"
#include "foundation/json/Serializable.h"
#include "model/TesselActivityError.h"
#include "model/TesselActivityProgress.h"
#include "model/UninstallError.h"
#include "model/UninstallProductActivity.h"

using namespace ZT;

namespace {

// The smallest concrete activity: its position, total and type are whatever the test passes in.
// The type is kept as a pointer and not copied, so it must outlive the object; the tests pass
// literals or null.
class Activity : public TesselActivityProgress {
  public:
    Activity(const char* type, float position, float total)
        : _type(type), _position(position), _total(total) {}
    float getProgressPosition() const override { return _position; }
    float getProgressTotal() const override { return _total; }
    const char* getActivityType() const override { return _type; }

  private:
    const char* _type;
    float _position;
    float _total;
};

// Writes down what it hears.
class Recorder : public TesselActivityListener {
  public:
    void onProgressReceived(const TesselActivityProgress& a) override { heard("progress", a); }
    void onActivityCompleted(const TesselActivityProgress& a) override { heard("completed", a); }
    void onActivityError(const TesselActivityProgress& a, const TesselActivityError& e) override {
        heard("error " + e.getType(), a);
    }
    void onActivityCancellation(const TesselActivityProgress& a, const Serializable& c) override {
        heard("cancelled " + c.toJson(), a);
    }

    std::vector<std::string> reports;

  private:
    // std::to_string writes six decimals, which is why a half appears as "0.500000" in the
    // expected reports.
    void heard(const std::string& what, const TesselActivityProgress& activity) {
        reports.push_back(what + " " + std::to_string(activity.getProgressPercentage()));
    }
};

// Removes line breaks and tabs but keeps spaces, so the expected texts still have a space on each
// side of the colon.
std::string compactJson(const Serializable& record) {
    std::string text = record.toJson();
    std::string out;
    for (char c : text) {
        if (c != '\n' && c != '\t') {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

TEST(ActivityProgressJson, MembersAndPercentage) {
    // Covers a plain fraction, 3 / 4 = 0.75, a total of 0, which gives -1 in place of a division,
    // and a position of 0, which is a real 0 and not the -1 case.
    struct Case {
        float position;
        float total;
        float percentage;
        const char* json;
    } cases[] = {
        {3, 4, 0.75f,
         "{\"type\" : \"t.a\",\"progress\" : 3,\"total\" : 4,\"percentComplete\" : 0.75,"
         "\"context\" : {}}"},
        {3, 0, -1.0f,
         "{\"type\" : \"t.a\",\"progress\" : 3,\"total\" : 0,\"percentComplete\" : -1,"
         "\"context\" : {}}"},
        {0, 1, 0.0f,
         "{\"type\" : \"t.a\",\"progress\" : 0,\"total\" : 1,\"percentComplete\" : 0,"
         "\"context\" : {}}"},
    };
    for (const Case& c : cases) {
        Activity activity("t.a", c.position, c.total);
        // Exact comparison of floats works here because 0.75, -1 and 0 have exact binary forms.
        EXPECT_EQ(activity.getProgressPercentage(), c.percentage);
        EXPECT_EQ(compactJson(activity), c.json);
    }

    // A total that is not a number does not count as 0, and such a record is not written.
    Activity unknown("t.a", 1, NAN);
    EXPECT_TRUE(std::isnan(unknown.getProgressPercentage()));
    std::ostringstream out;
    EXPECT_FALSE(unknown.serializeToJson(out));

    // Without a type the record refuses to be written and must leave the target as it was: the
    // member put in beforehand is still the only one.
    Activity untyped(nullptr, 1, 2);
    json::Object object;
    object["kept"] = json::Null();
    EXPECT_FALSE(untyped.populateJsonObject(object));
    EXPECT_EQ(object.Size(), 1u);
}

TEST(ActivityProgressReports, ReachTheListenerOnlyWhileOneIsSet) {
    Activity activity("t.a", 1, 2);
    // Both calls come before a listener is set, so they must leave no trace in the reports
    // compared at the end.
    activity.emitProgress();  // no listener: nothing, no failure
    activity.emitFailure(UninstallError::productNotFound());

    RefPtr<Recorder> recorder(new Recorder());
    activity.setActivityListener(RefPtr<TesselActivityListener>(recorder));
    // One reference is held by the test and one by the activity; the temporary passed to the
    // setter is already gone.
    EXPECT_EQ(recorder.useCount(), 2);
    activity.emitProgress();
    activity.emitCompleted();
    activity.emitFailure(UninstallError::cantRemoveExistingProducts());
    activity.emitCancellation(SerializableJsonObject());
    // Setting a null listener releases the recorder, so the count falls back to 1 and the next
    // emitCompleted is not recorded.
    activity.setActivityListener(RefPtr<TesselActivityListener>());
    activity.emitCompleted();
    EXPECT_EQ(recorder.useCount(), 1);
    // Four lines for the four events sent while the recorder was set, each with 1 / 2 as its
    // percentage.
    EXPECT_EQ(recorder->reports,
              (std::vector<std::string>{"progress 0.500000", "completed 0.500000",
                                        "error cantRemoveExistingProducts 0.500000",
                                        "cancelled {} 0.500000"}));
}

TEST(UninstallErrors, TypesAndContextsOfTheDomain) {
    // The reason appears in the context of invalidRequest only; the other two errors write an
    // empty context.
    struct Case {
        UninstallError error;
        const char* json;
    } cases[] = {
        {UninstallError::invalidRequest("permissions needed"),
         "{\"domain\" : \"tessel.uninstall\",\"type\" : \"invalidRequest\","
         "\"context\" : {\"reason\" : \"permissions needed\"}}"},
        {UninstallError::productNotFound(),
         "{\"domain\" : \"tessel.uninstall\",\"type\" : \"productNotFound\",\"context\" : {}}"},
        {UninstallError::cantRemoveExistingProducts(),
         "{\"domain\" : \"tessel.uninstall\",\"type\" : \"cantRemoveExistingProducts\","
         "\"context\" : {}}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compactJson(c.error), c.json);
        // The clone is owned by the caller and held through the base type, so equal JSON shows
        // that the copy kept the type and context of the error.
        std::unique_ptr<Serializable> copy(c.error.clone());
        EXPECT_EQ(copy->toJson(), c.error.toJson());
    }
    json::Object context;
    context["k"] = json::Number(1);
    const TesselActivityError plain("productNotFound", "tessel.uninstall", context);
    context["k"] = json::Number(2);  // the error kept its own copy
    EXPECT_EQ(compactJson(plain),
              "{\"domain\" : \"tessel.uninstall\",\"type\" : \"productNotFound\","
              "\"context\" : {\"k\" : 1}}");
}

TEST(UninstallProductActivityFiles, PositionIsTheFileIndexAndEachFileReports) {
    UninstallProductActivity product;
    // With no files the total is 0, which gives the same -1 as in the percentage test above.
    EXPECT_EQ(product.getProgressPercentage(), -1.0f);  // no files yet
    RefPtr<Recorder> recorder(new Recorder());
    product.setActivityListener(RefPtr<TesselActivityListener>(recorder));
    // Runs one step past the last index on purpose: files 0 to 3 give 0 to 0.75, and index 4 of 4,
    // with an empty path, gives the final 1.0.
    for (int32_t file = 0; file <= 4; ++file) {
        product.setActiveFile(file, 4, file < 4 ? "/opt/p/" + std::to_string(file) : "");
    }
    // Five calls, five reports: setActiveFile itself tells the listener, with no separate
    // emitProgress.
    EXPECT_EQ(recorder->reports, (std::vector<std::string>{"progress 0.000000", "progress 0.250000",
                                                           "progress 0.500000", "progress 0.750000",
                                                           "progress 1.000000"}));

    // Going back to an earlier file is accepted. Position and total appear twice in the JSON, as
    // progress and total and again in the context as activeFileIdx and numFiles.
    product.setActiveFile(2, 4, "/opt/p/2");
    EXPECT_EQ(compactJson(product),
              "{\"type\" : \"tessel.uninstall.product\",\"progress\" : 2,\"total\" : 4,"
              "\"percentComplete\" : 0.5,\"context\" : {\"numFiles\" : 4,\"activeFileIdx\" : 2,"
              "\"filePath\" : \"/opt/p/2\"}}");
}
