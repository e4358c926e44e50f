# Writes OUTPUT, a C++ source defining SX_2_3::SxBridgeJs: each script is the concatenation of
# its files, a zero-terminated UTF-8 text with its byte count.
# Arguments: OUTPUT, FOLDER, SCRIPTS = Name=file1+file2+...,Name=...
set(body "")
string(REPLACE "," ";" SCRIPTS "${SCRIPTS}")
foreach(script ${SCRIPTS})
    string(REPLACE "=" ";" script ${script})
    list(GET script 0 name)
    list(GET script 1 files)
    string(REPLACE "+" ";" files ${files})
    set(text "")
    foreach(file ${files})
        file(READ ${FOLDER}/${file} part HEX)
        string(APPEND text ${part})
    endforeach()
    string(LENGTH "${text}" hexLength)
    math(EXPR length "${hexLength} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${text}")
    string(APPEND body "namespace {\nconst char k${name}[] = {\n    ${bytes}'\\0'};\n}  // namespace\n"
           "const char* SxBridgeJs::Get${name}() { return k${name}; }\n"
           "uint32_t SxBridgeJs::Get${name}Length() { return ${length}; }\n\n")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Generated from sorrel/webkit/js by EmbedScripts.cmake.\n"
     "#include \"sorrel/webkit/SxBridgeJs.h\"\n\nnamespace SX_2_3 {\n\n${body}}  // namespace SX_2_3\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
