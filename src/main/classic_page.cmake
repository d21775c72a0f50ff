# cmake -DIN=index.html -DOUT=page/index.html -P classic_page.cmake: the page as the bundled build
# serves it, its one module script named as a deferred classic script (the bundle is one script
# with no imports, and a classic script skips the module loader's work before it runs).
file(READ ${IN} text)
set(module_script "<script type=\"module\" src=\"main.js\"></script>")
string(FIND "${text}" "${module_script}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${IN} does not load main.js as ${module_script}")
endif()
string(REPLACE "${module_script}" "<script defer src=\"main.js\"></script>" text "${text}")
file(WRITE ${OUT} "${text}")
