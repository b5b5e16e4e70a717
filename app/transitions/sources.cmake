# The transitions, added to quillbeam_app: the catalogue and the frame model, the renderer and the
# slide layer (TransitionItem), and in effects/ the effects that build each transition's frames.
target_sources(quillbeam_app PRIVATE
    transitions/changed_area.cpp transitions/changed_area.h
    transitions/easing.cpp transitions/easing.h
    transitions/frame_layer.h
    transitions/frame_pacing.cpp transitions/frame_pacing.h
    transitions/frame_scaling.cpp transitions/frame_scaling.h
    transitions/gaussian_blur.cpp transitions/gaussian_blur.h
    transitions/ken_burns.cpp transitions/ken_burns.h
    transitions/layer_areas.cpp transitions/layer_areas.h
    transitions/painter_renderer.cpp transitions/painter_renderer.h
    transitions/prepared_pictures.cpp transitions/prepared_pictures.h
    transitions/rounded_interior.cpp transitions/rounded_interior.h
    transitions/seeded_random.h
    transitions/slide_nodes.cpp transitions/slide_nodes.h
    transitions/transition_catalogue.cpp transitions/transition_catalogue.h
    transitions/transition_controller.cpp transitions/transition_controller.h
    transitions/transition_item.cpp transitions/transition_item.h
    transitions/transition_model.cpp transitions/transition_model.h
    transitions/turned_strips.cpp transitions/turned_strips.h
    transitions/effects/effects.h
    transitions/effects/effects_band.cpp
    transitions/effects/effects_blur.cpp
    transitions/effects/effects_common.cpp
    transitions/effects/effects_dip.cpp
    transitions/effects/effects_fade.cpp
    transitions/effects/effects_move.cpp
    transitions/effects/effects_piece.cpp transitions/effects/effects_piece.h
    transitions/effects/effects_shape.cpp
    transitions/effects/effects_sheet.cpp
    transitions/effects/effects_strip.cpp
    transitions/effects/effects_tile.cpp
    transitions/effects/effects_turn.cpp
    transitions/effects/effects_wipe.cpp
    transitions/effects/effects_zoom.cpp
    transitions/effects/shape_paths.cpp transitions/effects/shape_paths.h
    transitions/effects/tile_drivers.cpp transitions/effects/tile_drivers.h
)
# The generated QML type registration includes the headers of QML types by file name.
target_include_directories(quillbeam_app PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/transitions)
