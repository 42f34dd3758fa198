# Corrects the LV2 description that JUCE 7.0.5's juce_lv2_helper writes into the bundle, run as a
# step after it on every link of the LV2 binary:
#
#   cmake -DBUNDLE=<bundle folder> -DURI=<plug-in URI> -DVERSION=<x.y.z> -DLICENSE=<URI>
#         -P lv2_metadata.cmake
#
# What JUCE writes and LV2's own schemas refuse (sord_validate), or what hosts misread:
#   dsp.ttl       doap:maintainer and doap:release on a subject that is no doap:Project: the
#                 plug-in is declared one (and given its licence);
#                 lv2:minorVersion and lv2:microVersion from the last two parts of the version,
#                 0 and 0 for 1.0.0, which LV2 reads as an unstable development build (a minor
#                 version of zero, or any odd number), and outside manifest.ttl, where lilv reads
#                 them to choose between two installed copies: moved to manifest.ttl as a release
#                 version (below);
#   ui.ttl        ui:noUserResize among the extension data (it is a feature) and opts:interface
#                 among the optional features (it is extension data): both taken out of those
#                 lists, everything else in them kept;
#   manifest.ttl  the presets' state key <URI:Program> (one per factory program, however many)
#                 is used but never defined: defined once, with a label.
#
# The edits look for JUCE's own words and stop the build with a message when they are not there
# (a JUCE that writes these files differently needs this step looked at again). Ports, parameters
# and presets are left as JUCE wrote them, however many there are. A bundle already corrected is
# left alone, so the step may run twice.

cmake_minimum_required(VERSION 3.25)

foreach(var BUNDLE URI VERSION LICENSE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "lv2_metadata: -D${var}=... is missing")
  endif()
endforeach()

set(marker "# Corrected after JUCE's helper by plugin/lv2_metadata.cmake.")

# LV2 has no major version (the URI is the major version) and takes a zero or odd minor or micro
# version for a development build. A release x.y.z is written as minor 1000 x + 2 y, micro 2 z:
# even, never zero, and growing with every release as long as y stays below 500.
if(NOT VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "lv2_metadata: the version '${VERSION}' is not x.y.z")
endif()
set(major ${CMAKE_MATCH_1})
set(minor ${CMAKE_MATCH_2})
set(patch ${CMAKE_MATCH_3})
if(minor GREATER_EQUAL 500)
  message(FATAL_ERROR "lv2_metadata: minor version ${minor} does not fit LV2's minor version 1000 x + 2 y")
endif()
math(EXPR lv2_minor "1000 * ${major} + 2 * ${minor}")
math(EXPR lv2_micro "2 * ${patch}")

function(read_ttl name out)
  set(file "${BUNDLE}/${name}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "lv2_metadata: ${file} is missing")
  endif()
  file(READ "${file}" text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Removes `item` from every list of objects of `predicate` in `text`, a list as JUCE writes it: the
# predicate on a line of its own, then one object a line, each but the last followed by " ,", the
# last by " ;" or " .". The other objects keep their order. Stops the build if no list holds the
# item, or if it would leave a list empty.
function(drop_from_lists text_var predicate item)
  set(text "${${text_var}}")
  set(result "")
  set(found FALSE)
  set(head "\t${predicate}\n")
  string(LENGTH "${head}" head_length)
  while(TRUE)
    string(FIND "${text}" "${head}" at)
    if(at EQUAL -1)
      break()
    endif()
    math(EXPR body_start "${at} + ${head_length}")
    string(SUBSTRING "${text}" 0 ${body_start} before)
    string(SUBSTRING "${text}" ${body_start} -1 text)
    set(kept "")
    set(end "")
    while(end STREQUAL "")
      string(FIND "${text}" "\n" eol)
      if(eol EQUAL -1)
        message(FATAL_ERROR "lv2_metadata: the list of ${predicate} does not end")
      endif()
      string(SUBSTRING "${text}" 0 ${eol} line)
      math(EXPR eol "${eol} + 1")
      string(SUBSTRING "${text}" ${eol} -1 text)
      if(NOT line MATCHES "^\t\t([^ \t]+) ([,;.])$")
        message(FATAL_ERROR "lv2_metadata: unexpected line in the list of ${predicate}: '${line}'")
      endif()
      if(CMAKE_MATCH_1 STREQUAL item)
        set(found TRUE)
      else()
        list(APPEND kept "${CMAKE_MATCH_1}")
      endif()
      if(NOT CMAKE_MATCH_2 STREQUAL ",")
        set(end "${CMAKE_MATCH_2}")
      endif()
    endwhile()
    if(NOT kept)
      message(FATAL_ERROR "lv2_metadata: taking ${item} out would leave ${predicate} empty")
    endif()
    list(JOIN kept " ,\n\t\t" joined)
    string(APPEND result "${before}\t\t${joined} ${end}\n")
  endwhile()
  if(NOT found)
    message(FATAL_ERROR "lv2_metadata: no list of ${predicate} holds ${item}")
  endif()
  set(${text_var} "${result}${text}" PARENT_SCOPE)
endfunction()

read_ttl(manifest.ttl manifest)
read_ttl(dsp.ttl dsp)
string(FIND "${manifest}" "${marker}" corrected_at)
if(NOT corrected_at EQUAL -1)
  return()
endif()
string(FIND "${manifest}" "<${URI}>\n\ta lv2:Plugin ;" plugin_at)
if(plugin_at EQUAL -1)
  message(FATAL_ERROR "lv2_metadata: manifest.ttl does not describe <${URI}> as a plug-in")
endif()

# dsp.ttl: a doap:Project with a licence, and no version of its own.
foreach(kind minor micro)
  if(NOT dsp MATCHES "\n\tlv2:${kind}Version [0-9]+ ;")
    message(FATAL_ERROR "lv2_metadata: dsp.ttl has no lv2:${kind}Version line to move")
  endif()
  string(REGEX REPLACE "\n\tlv2:${kind}Version [0-9]+ ;" "" dsp "${dsp}")
endforeach()
# JUCE marks a parameter with a list of values (a choice) as an enumeration, a property of ports
# only; the list itself (its scale points) stays, and hosts offer it as before.
string(REPLACE "\tlv2:portProperty lv2:enumeration ;\n" "" dsp "${dsp}")
foreach(word "doap:maintainer" "doap:release")
  string(FIND "${dsp}" "\t${word} [" word_at)
  if(word_at EQUAL -1)
    message(FATAL_ERROR "lv2_metadata: dsp.ttl has no ${word}")
  endif()
endforeach()
string(APPEND dsp "
${marker}
<${URI}>
\ta doap:Project ;
\tdoap:license <${LICENSE}> .
")

# manifest.ttl: the version, where lilv looks for it, and the presets' state key.
string(APPEND manifest "
${marker}
<${URI}>
\tlv2:minorVersion ${lv2_minor} ;
\tlv2:microVersion ${lv2_micro} .
")
string(FIND "${manifest}" "<${URI}:Program>" program_at)
if(NOT program_at EQUAL -1)
  string(APPEND manifest "
<${URI}:Program>
\ta <http://www.w3.org/1999/02/22-rdf-syntax-ns#Property> ;
\trdfs:label \"program\" ;
\trdfs:comment \"The number of the factory program that a preset selects, counted from 0.\" ;
\trdfs:range xsd:int .
")
endif()

# ui.ttl (only with an editor): features and extension data each in their own list.
if(EXISTS "${BUNDLE}/ui.ttl")
  read_ttl(ui.ttl ui)
  drop_from_lists(ui "lv2:extensionData" "ui:noUserResize")
  drop_from_lists(ui "lv2:optionalFeature" "opts:interface")
  string(APPEND ui "\n${marker}\n")
  file(WRITE "${BUNDLE}/ui.ttl" "${ui}")
endif()
file(WRITE "${BUNDLE}/dsp.ttl" "${dsp}")
file(WRITE "${BUNDLE}/manifest.ttl" "${manifest}")
