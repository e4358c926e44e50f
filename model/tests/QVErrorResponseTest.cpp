/*
 * Checks how QVErrorResponse is written as JSON and read back. Reading overwrites the members it
 * can use and leaves the rest at their defaults, which the tests rely on by starting from a new
 * record.
 */
#include <gtest/gtest.h>

#include "model/QVErrorResponse.h"

namespace {

TEST(QVErrorResponseTest, NewRecordWritesDefaultsInOrder) {
    Plenora::QVErrorResponse error;
    EXPECT_EQ(error.toJson(),
              "{\n\t\"context\" : \"\",\n\t\"details\" : \"\",\n\t\"errorCode\" : 0,\n"
              "\t\"errorDomain\" : \"General\",\n\t\"identifier\" : \"\",\n"
              "\t\"overview\" : \"An error has occurred.\"\n}");
}

TEST(QVErrorResponseTest, ReadsPresentMembersAndKeepsTheOthers) {
    Plenora::QVErrorResponse error;
    // The fraction is cut off, so 42.9 reads as 42, and the unknown member "extra" does not make
    // reading fail.
    ASSERT_TRUE(error.initWithJson(
        R"({"errorCode": 42.9, "identifier": "user.notfound", "overview": 7, "extra": 1})"));
    EXPECT_EQ(error.errorCode, 42);
    EXPECT_EQ(error.identifier, "user.notfound");
    EXPECT_EQ(error.overview, Plenora::QVErrorResponse::kDefaultOverview);  // wrong type
    EXPECT_EQ(error.errorDomain, Plenora::QVErrorResponse::kDefaultDomain);

    Plenora::QVErrorResponse copy;
    // A full round trip: the three texts given to the constructor are written by toJson and read
    // into a fresh record.
    ASSERT_TRUE(copy.initWithJson(Plenora::QVErrorResponse("user", "user.notfound",
                                                           "User has not logged in")
                                      .toJson()));
    EXPECT_EQ(copy.errorDomain, "user");
    EXPECT_EQ(copy.overview, "User has not logged in");
}

}  // namespace
