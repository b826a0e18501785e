list(APPEND ZPLATFORM_SOURCES
  registry/zregistrystore.h
  registry/zregistrystore_p.h
  registry/zregistrystore.cpp
  registry/zregistrystore_codec.cpp
  registry/zregistrystore_connection.cpp
  registry/zregistrystore_damage.cpp
  registry/zregistrystore_keytree.cpp
  registry/zregistrystore_packed.cpp
  registry/zregistrystore_queries.cpp
  registry/zregistrystore_transaction.cpp)
