# What runs on the box needs the C library and nothing else: no exceptions,
# no RTTI, no libstdc++, libm or libgcc_s at run time.
set(PANEL_PROGRAM_COMPILE_OPTIONS -fno-exceptions -fno-rtti -fno-threadsafe-statics)

function(panel_program_code target)
    panel_warnings(${target})
    target_compile_options(${target} PRIVATE ${PANEL_PROGRAM_COMPILE_OPTIONS})
endfunction()

function(panel_program target)
    panel_program_code(${target})
    if(NOT PANEL_SANITIZE)
        # The driver always names libstdc++; --as-needed drops it, and libm
        # with it, because nothing here calls into them.
        target_link_options(${target} PRIVATE -Wl,--as-needed -static-libgcc)
    endif()
endfunction()
