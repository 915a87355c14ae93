# The DOS build: real-mode .COM programs compiled by the system g++ with -m16.
set(DOS_CXX_FLAGS
  -m16 -march=i386 -Os -ffreestanding -fno-exceptions -fno-rtti -fno-pic
  -fno-asynchronous-unwind-tables -fno-threadsafe-statics -fcf-protection=none
  -mno-mmx -mno-sse -nostdlib -fno-stack-protector -fno-builtin
  -ffunction-sections -fdata-sections -g0)
set(DOS_ASM_FLAGS -m16 -g0)
set(DOS_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/dos/com.ld)

# dos_target(TARGET): compile a target's sources for the DOS build.
function(dos_target target)
  target_compile_options(${target} PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:${DOS_CXX_FLAGS}>"
    "$<$<COMPILE_LANGUAGE:ASM>:${DOS_ASM_FLAGS}>")
  target_compile_definitions(${target} PRIVATE PV_DOS=1)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()

# add_dos_com(NAME [OWN_STARTUP] SOURCES...) builds ${CMAKE_BINARY_DIR}/NAME.COM
# from the given sources and the DOS startup and runtime (target dos_rt_obj,
# see dos/). With OWN_STARTUP the sources bring their own _start (section
# .startup) and the runtime is left out. Unused functions and data are
# dropped at link time (--gc-sections). LINKER_SCRIPT replaces dos/com.ld.
function(add_dos_com name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "OWN_STARTUP" "LINKER_SCRIPT" "")
  set(script ${DOS_LINKER_SCRIPT})
  if(arg_LINKER_SCRIPT)
    set(script ${arg_LINKER_SCRIPT})
  endif()
  set(obj ${name}_dos_obj)
  if(arg_OWN_STARTUP)
    set(rt_objs "")
    add_library(${obj} OBJECT ${arg_UNPARSED_ARGUMENTS})
  else()
    set(rt_objs $<TARGET_OBJECTS:dos_rt_obj>)
    # argv[0] when DOS passes no program path.
    set(name_src ${CMAKE_CURRENT_BINARY_DIR}/${name}_name.cpp)
    file(CONFIGURE OUTPUT ${name_src}
      CONTENT "extern \"C\" const char pv_program_name[] = \"${name}.COM\";\n")
    add_library(${obj} OBJECT ${arg_UNPARSED_ARGUMENTS} ${name_src})
  endif()
  dos_target(${obj})
  set(com ${CMAKE_BINARY_DIR}/${name}.COM)
  set(elf ${CMAKE_BINARY_DIR}/${name}.elf)
  add_custom_command(OUTPUT ${com}
    COMMAND ld -m elf_i386 -T ${script} --gc-sections --no-warn-rwx-segments -Map ${CMAKE_BINARY_DIR}/${name}.map
            -o ${elf} $<TARGET_OBJECTS:${obj}> ${rt_objs}
    COMMAND objcopy -O binary ${elf} ${com}
    DEPENDS ${obj} $<TARGET_OBJECTS:${obj}> ${rt_objs} ${script}
    COMMAND_EXPAND_LISTS
    COMMENT "Linking ${name}.COM")
  add_custom_target(${name} ALL DEPENDS ${com})
endfunction()
