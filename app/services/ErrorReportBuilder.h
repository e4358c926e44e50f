#pragma once

namespace ZT {

// Lets the page's error report build its package with the application's support package
// uploader.
void RegisterErrorReportBuilder();

}  // namespace ZT
