# cmake -DPACKAGES=<folder> -DTEMPLATE=<file.in> -DOUTPUT=<file> -P WriteDigests.cmake
# Writes the template with @DIGEST_<archive name as an identifier>@ replaced by the MD5 digest of
# each archive in the folder. The output is only touched when a digest changed.
file(GLOB archives ${PACKAGES}/*.zip)
foreach(archive IN LISTS archives)
    get_filename_component(name ${archive} NAME)
    string(MAKE_C_IDENTIFIER "${name}" key)
    file(MD5 ${archive} DIGEST_${key})
endforeach()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
