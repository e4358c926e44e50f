/*
 * Sorts a JSON element into one of six kinds by double dispatch: of() has the element call back
 * the Visit overload for the type it holds, and that overload raises the matching flag.
 */
#pragma once

#include "foundation/json/Elements.h"

namespace ZT {

// Tells the kind of a Cajun element: after the element accepted it, exactly one flag is set.
class CajunTypeResolver : public json::ConstVisitor {
  public:
    bool isArray = false;
    bool isObject = false;
    bool isNumber = false;
    bool isString = false;
    bool isBool = false;
    bool isNull = false;

    void Visit(const json::Array&) override { set(isArray); }
    void Visit(const json::Object&) override { set(isObject); }
    void Visit(const json::Number&) override { set(isNumber); }
    void Visit(const json::String&) override { set(isString); }
    void Visit(const json::Boolean&) override { set(isBool); }
    void Visit(const json::Null&) override { set(isNull); }

    static CajunTypeResolver of(const json::UnknownElement& element) {
        CajunTypeResolver resolver;
        element.Accept(resolver);
        return resolver;
    }

  private:
    // Clears before setting, since flag refers to one of these six members; a resolver used on a
    // second element therefore reports only the latest kind.
    void set(bool& flag) {
        isArray = isObject = isNumber = isString = isBool = isNull = false;
        flag = true;
    }
};

}  // namespace ZT
